#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "app/state_folder.h"

namespace corvane {
namespace {

std::filesystem::path HomeFolder() {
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

NewFileResult WriteNewFile(const std::filesystem::path& file, std::string_view content,
                           std::string& error) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return NewFileResult::kExists;
    error = std::strerror(errno);
    return NewFileResult::kFailed;
  }
  std::size_t written = 0;
  while (written < content.size()) {
    const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  // The copy matters most when the enclosure is pulled out a moment later: it goes to the disk now.
  const bool ok = written == content.size() && ::fsync(fd) == 0;
  const int saved_errno = errno;
  ::close(fd);
  if (ok) return NewFileResult::kWritten;
  ::unlink(file.c_str());
  error = std::strerror(saved_errno);
  return NewFileResult::kFailed;
}

}  // namespace corvane
