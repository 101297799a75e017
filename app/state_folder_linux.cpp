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
  for (const std::filesystem::path& part : folder) {
    path /= part;
    if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) continue;
    error = std::strerror(errno);
    return false;
  }
  // A file of that name is no folder.
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    error = std::strerror(ENOTDIR);
    return false;
  }
  return true;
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

namespace {

// Opens `file` without following a link in its last part; -1 with errno set otherwise. A file that
// is not a regular one (a fifo, a device) is refused with EINVAL.
int OpenRegular(const std::filesystem::path& file, int flags) {
  const int fd = ::open(file.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) {
    // A fifo without a reader, a device or a socket answers the open with errors of its own.
    const int open_errno = errno;
    struct stat status {};
    const bool other = open_errno != ENOENT && open_errno != ELOOP &&
                       ::lstat(file.c_str(), &status) == 0 && !S_ISREG(status.st_mode) &&
                       !S_ISLNK(status.st_mode);
    errno = other ? EINVAL : open_errno;
    return -1;
  }
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

std::string ReasonFor(int error_number) {
  // O_NOFOLLOW answers a link with ELOOP, whose own text speaks of too many levels.
  if (error_number == ELOOP) return "it is a link, which this tool does not follow";
  if (error_number == EINVAL) return "it is not a regular file";
  return std::strerror(error_number);
}

bool WriteAll(int fd, std::string_view content) {
  std::size_t written = 0;
  while (written < content.size()) {
    const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    written += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool MakeStateFolder(const std::filesystem::path& folder, std::string& error) {
  if (!CreateStateFolder(folder, error)) return false;
  struct stat status {};
  if (::lstat(folder.c_str(), &status) != 0) {
    error = std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(status.st_mode)) {
    error = S_ISLNK(status.st_mode) ? "it is a link, which this tool does not follow"
                                    : "it is not a folder";
    return false;
  }
  // An older version made the folder with the default rights; what it holds is the user's alone.
  if (status.st_uid == ::getuid() && (status.st_mode & 077) != 0) {
    ::chmod(folder.c_str(), status.st_mode & 0700);
  }
  return true;
}

bool AppendToFile(const std::filesystem::path& file, std::string_view content, std::string& error) {
  const int fd = OpenRegular(file, O_WRONLY | O_APPEND | O_CREAT);
  if (fd < 0) {
    error = ReasonFor(errno);
    return false;
  }
  const bool ok = WriteAll(fd, content) && ::fsync(fd) == 0;
  const int saved_errno = errno;
  ::close(fd);
  if (!ok) error = std::strerror(saved_errno);
  return ok;
}

bool ReplaceStateFile(const std::filesystem::path& file, std::string_view content,
                      std::string& error) {
  struct stat status {};
  if (::lstat(file.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
    error = ReasonFor(S_ISLNK(status.st_mode) ? ELOOP : EINVAL);
    return false;
  }
  std::filesystem::path part = file;
  part += ".new";
  // A part left by a run that was cut off is only ever ours to drop.
  RemoveStateFile(part);
  if (WriteNewFile(part, content, error) != NewFileResult::kWritten) {
    if (error.empty()) error = "another run is writing it";
    return false;
  }
  if (::rename(part.c_str(), file.c_str()) != 0) {
    error = std::strerror(errno);
    ::unlink(part.c_str());
    return false;
  }
  return true;
}

ReadFileResult ReadStateFile(const std::filesystem::path& file, std::size_t max_size,
                             std::string& content, std::string& error) {
  const int fd = OpenRegular(file, O_RDONLY);
  if (fd < 0) {
    if (errno == ENOENT) return ReadFileResult::kMissing;
    error = ReasonFor(errno);
    return ReadFileResult::kFailed;
  }
  std::string read;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = std::strerror(errno);
      ::close(fd);
      return ReadFileResult::kFailed;
    }
    if (n == 0) break;
    if (read.size() + static_cast<std::size_t>(n) > max_size) {
      error = "it is longer than " + std::to_string(max_size) + " bytes";
      ::close(fd);
      return ReadFileResult::kFailed;
    }
    read.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  content = std::move(read);
  return ReadFileResult::kRead;
}

bool RemoveStateFile(const std::filesystem::path& file) {
  struct stat status {};
  if (::lstat(file.c_str(), &status) != 0) return false;
  if (!S_ISREG(status.st_mode) && !S_ISLNK(status.st_mode)) return false;
  return ::unlink(file.c_str()) == 0;
}

}  // namespace corvane
