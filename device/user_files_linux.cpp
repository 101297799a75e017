#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "device/user_files.h"

namespace corvane {
namespace {

std::string SystemReason(int error) { return std::strerror(error); }

// Why a file of `mode` is not read, or nullopt for a regular file.
std::optional<std::string_view> NotReadable(mode_t mode) {
  if (S_ISDIR(mode)) return kFileIsFolderText;
  if (!S_ISREG(mode)) return kFileNotRegularText;
  return std::nullopt;
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

class LinuxNewUserFile final : public NewUserFile {
 public:
  explicit LinuxNewUserFile(int fd) : fd_(fd) {}

  bool Write(std::string_view bytes) override {
    while (!bytes.empty()) {
      const ssize_t written = ::write(fd_.get(), bytes.data(), bytes.size());
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
  }

 private:
  Descriptor fd_;
};

}  // namespace

std::optional<std::string> ReadUserFile(const std::filesystem::path& file, std::uint64_t max_size,
                                        std::string& refusal) {
  // What the name stands for is judged before it is opened: opening a FIFO waits for a writer,
  // and opening a device may already do something to it.
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) {
    refusal = errno == ENOENT ? std::string(kFileMissingText)
                              : std::string(kFileUnreadableIntro) + SystemReason(errno);
    return std::nullopt;
  }
  if (const auto why = NotReadable(info.st_mode)) {
    refusal = *why;
    return std::nullopt;
  }
  // The name may have been pointed elsewhere since: the open cannot block, and what it opened is
  // judged again.
  const Descriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0) {
    refusal = std::string(kFileUnreadableIntro) + SystemReason(errno);
    return std::nullopt;
  }
  if (const auto why = NotReadable(info.st_mode)) {
    refusal = *why;
    return std::nullopt;
  }
  const std::string too_large = std::string(kFileTooLargeIntro) + SizeText(max_size);
  if (static_cast<std::uint64_t>(info.st_size) > max_size) {
    refusal = too_large;
    return std::nullopt;
  }
  // A file that grows while it is read is cut off one byte past the bound, and refused.
  std::string content;
  char buffer[16 * 1024];
  while (content.size() <= max_size) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      refusal = std::string(kFileUnreadableIntro) + SystemReason(errno);
      return std::nullopt;
    }
    if (got == 0) return content;
    content.append(buffer, static_cast<std::size_t>(got));
  }
  refusal = too_large;
  return std::nullopt;
}

std::unique_ptr<NewUserFile> NewUserFile::Create(const std::filesystem::path& file,
                                                 std::string& error) {
  struct stat info {};
  if (::lstat(file.c_str(), &info) == 0) {
    if (S_ISLNK(info.st_mode)) {
      error = kFileIsLinkText;
      return nullptr;
    }
    if (const auto why = NotReadable(info.st_mode)) {
      error = *why;
      return nullptr;
    }
    // A new file in its place, rather than the old one emptied: the old one may be readable by
    // others, or linked from elsewhere.
    if (::unlink(file.c_str()) != 0) {
      error = std::string(kFileUnwritableIntro) + SystemReason(errno);
      return nullptr;
    }
  } else if (errno != ENOENT) {
    error = std::string(kFileUnwritableIntro) + SystemReason(errno);
    return nullptr;
  }
  // O_EXCL also refuses a symbolic link put in its place meanwhile, without following it.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = std::string(kFileUnwritableIntro) + SystemReason(errno);
    return nullptr;
  }
  return std::make_unique<LinuxNewUserFile>(fd);
}

}  // namespace corvane
