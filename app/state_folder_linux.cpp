/*
 * Finds the user's state folder from XDG_STATE_HOME or the home folder, creates it one level at a
 * time with mode 0700, and writes new files with O_EXCL so an existing name is reported as kExists
 * rather than overwritten. Written files are flushed with fsync. A file that fails part way is
 * removed.
 */
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "app/state_folder.h"

namespace corvane {
namespace {

std::filesystem::path HomeFolder() {
  // A relative HOME is passed over; the user database entry is asked instead.
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
  if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    return entry->pw_dir;
  }
  return {};
}

}  // namespace

std::filesystem::path UserStateFolder() {
  // The XDG base directory rules ignore a relative XDG_STATE_HOME.
  if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && state[0] == '/') {
    return std::filesystem::path(state) / "corvane";
  }
  const std::filesystem::path home = HomeFolder();
  if (home.empty()) return {};
  return home / ".local" / "state" / "corvane";
}

bool CreateStateFolder(const std::filesystem::path& folder, std::string& error) {
  std::filesystem::path path;
  // Each step adds one part, so "/home/u/.local/state/corvane" makes "/", "/home", "/home/u" and
  // so on in turn.
  for (const std::filesystem::path& part : folder) {
    path /= part;
    // EEXIST lets folders that already exist keep their own mode; only new ones get 0700.
    if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) continue;
    error = std::strerror(errno);
    return false;
  }
  // A file of that name is no folder.
  struct stat info {};
  // mkdir also gives EEXIST for a plain file, so the last part is checked to be a folder.
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    error = std::strerror(ENOTDIR);
    return false;
  }
  return true;
}

NewFileResult WriteNewFile(const std::filesystem::path& file, std::string_view content,
                           std::string& error) {
  // O_EXCL makes an existing name fail with EEXIST, which the caller takes as a cue for the next
  // counter.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return NewFileResult::kExists;
    error = std::strerror(errno);
    return NewFileResult::kFailed;
  }
  std::size_t written = 0;
  while (written < content.size()) {
    const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    // A write cut short by a signal is retried. Otherwise the loop goes on from where a partial
    // write stopped.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  // The copy matters most when the enclosure is pulled out a moment later: it goes to the disk now.
  const bool ok = written == content.size() && ::fsync(fd) == 0;
  // close may change errno, so the reason for the failed write or fsync is kept first.
  const int saved_errno = errno;
  ::close(fd);
  if (ok) return NewFileResult::kWritten;
  ::unlink(file.c_str());
  error = std::strerror(saved_errno);
  return NewFileResult::kFailed;
}

}  // namespace corvane
