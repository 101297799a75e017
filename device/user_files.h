#pragma once

// The files that a user names to the tool or that others may place where it looks (a replayed
// trace, a configuration copy to restore, the copies in the state folder, the firmware images
// given to the build), and the files it writes where the user says (a trace). One file per OS:
// user_files_linux.cpp, user_files_win32.cpp.
//
// Reading takes only a regular file, up to a bound that no genuine file comes near, and never
// blocks: a folder, a FIFO, a socket or a device is refused by what it is, before anything is read
// from it. Writing creates a new file for the user alone and never follows a symbolic link.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// Why a file was not read or written, as the part of a sentence that follows its name.
inline constexpr std::string_view kFileMissingText = "does not exist";
inline constexpr std::string_view kFileIsFolderText = "is a folder, not a file";
inline constexpr std::string_view kFileNotRegularText =
    "is not a regular file (it is a FIFO, a socket or a device)";
inline constexpr std::string_view kFileIsLinkText =
    "is a symbolic link, which is never written through; name the file itself";
inline constexpr std::string_view kFileTooLargeIntro = "is larger than ";  // then the bound
inline constexpr std::string_view kFileUnreadableIntro = "cannot be read: ";
inline constexpr std::string_view kFileUnwritableIntro = "cannot be written: ";

// "64 KiB", "16 MiB", or a count of bytes.
std::string SizeText(std::uint64_t bytes);

// The content of `file` when it is a regular file of at most `max_size` bytes; otherwise nullopt
// with `refusal` saying why (one of the texts above, the system's reason after the intros).
std::optional<std::string> ReadUserFile(const std::filesystem::path& file, std::uint64_t max_size,
                                        std::string& refusal);

// A file created for output, written as it goes. Closed when destroyed.
class NewUserFile {
 public:
  virtual ~NewUserFile() = default;
  // Writes all of `bytes`, or returns false.
  virtual bool Write(std::string_view bytes) = 0;

  // Creates `file` new, readable and writable by the user alone where the system keeps such
  // rights. A regular file already there is replaced (its old content is not touched through the
  // new file: a hard link to it keeps it). A symbolic link, a folder or any other kind of file is
  // refused and left as it is. nullptr, with `error` saying why, when the file cannot be created.
  static std::unique_ptr<NewUserFile> Create(const std::filesystem::path& file, std::string& error);
};

// A stream buffer over a NewUserFile, for the writers that take a std::ostream: it holds what is
// written until the stream is flushed or the buffer is full. After a failed write every later one
// fails, and the stream goes bad.
class UserFileStreamBuffer final : public std::streambuf {
 public:
  explicit UserFileStreamBuffer(std::unique_ptr<NewUserFile> file);
  ~UserFileStreamBuffer() override;
  UserFileStreamBuffer(const UserFileStreamBuffer&) = delete;
  UserFileStreamBuffer& operator=(const UserFileStreamBuffer&) = delete;

 protected:
  int_type overflow(int_type character) override;
  int sync() override;

 private:
  bool WriteOut();

  std::unique_ptr<NewUserFile> file_;
  std::vector<char> buffer_;
  bool failed_ = false;
};

}  // namespace corvane
