/*
 * Windows form of reading user files and creating new output files. ReadUserFile judges a name by
 * its attributes before opening it. It then checks what the opened handle really is and its size,
 * and reads in 16 KiB pieces until past the bound. Create refuses reparse points, folders and
 * devices, and deletes a plain file already there. It then makes a new file with CREATE_NEW, whose
 * handle Win32NewUserFile owns and writes through. Handle closes what it holds when destroyed.
 */
#include <windows.h>

#include <algorithm>

#include "device/system_error_win32.h"
#include "device/user_files.h"

namespace corvane {
namespace {

class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (valid()) ::CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  // CreateFileW reports failure as INVALID_HANDLE_VALUE, not as null, so only that value is left
  // unclosed.
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

// A missing file and a missing folder on its path both count as "does not exist".
bool IsMissing(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

// Why a file of these attributes is not read, or nullopt for a plain file.
std::optional<std::string_view> NotReadable(DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return kFileIsFolderText;
  if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return kFileNotRegularText;
  return std::nullopt;
}

class Win32NewUserFile final : public NewUserFile {
 public:
  explicit Win32NewUserFile(HANDLE handle) : handle_(handle) {}

  bool Write(std::string_view bytes) override {
    while (!bytes.empty()) {
      DWORD written = 0;
      // WriteFile takes a DWORD length, so a longer view goes out in pieces of at most 1 GiB. Zero
      // bytes written counts as a failure, so the loop cannot spin.
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
      if (::WriteFile(handle_.get(), bytes.data(), chunk, &written, nullptr) == 0 || written == 0) {
        return false;
      }
      bytes.remove_prefix(written);
    }
    return true;
  }

 private:
  Handle handle_;
};

}  // namespace

std::optional<std::string> ReadUserFile(const std::filesystem::path& file, std::uint64_t max_size,
                                        std::string& refusal) {
  // The name is judged before it is opened, so a folder or device is refused without being opened.
  const DWORD attributes = ::GetFileAttributesW(file.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = ::GetLastError();
    refusal = IsMissing(code) ? std::string(kFileMissingText)
                              : std::string(kFileUnreadableIntro) + SystemErrorText(code);
    return std::nullopt;
  }
  if (const auto why = NotReadable(attributes)) {
    refusal = *why;
    return std::nullopt;
  }
  // Sharing read, write and delete lets others keep using or removing the file while it is read.
  const Handle handle(::CreateFileW(file.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle.valid()) {
    refusal = std::string(kFileUnreadableIntro) + SystemErrorText(::GetLastError());
    return std::nullopt;
  }
  // Names such as NUL, CON or a pipe open as something else than a file on a disk, and a read
  // from them may wait for ever.
  BY_HANDLE_FILE_INFORMATION information{};
  LARGE_INTEGER size{};
  // Only a disk file whose information and size can be read goes on; anything else is reported as
  // not a regular file.
  if (::GetFileType(handle.get()) != FILE_TYPE_DISK ||
      ::GetFileInformationByHandle(handle.get(), &information) == 0 ||
      ::GetFileSizeEx(handle.get(), &size) == 0) {
    refusal = kFileNotRegularText;
    return std::nullopt;
  }
  // The attributes are checked again on the opened handle, since the name may stand for something
  // else than at the first check.
  if (const auto why = NotReadable(information.dwFileAttributes)) {
    refusal = *why;
    return std::nullopt;
  }
  const std::string too_large = std::string(kFileTooLargeIntro) + SizeText(max_size);
  // A negative size is refused as too large, before it is cast.
  if (size.QuadPart < 0 || static_cast<std::uint64_t>(size.QuadPart) > max_size) {
    refusal = too_large;
    return std::nullopt;
  }
  std::string content;
  char buffer[16 * 1024];
  // Reading goes on while the content is at most max_size, so a file that grew after its size was
  // taken stops once past the bound and gets the same refusal.
  while (content.size() <= max_size) {
    DWORD got = 0;
    if (::ReadFile(handle.get(), buffer, sizeof buffer, &got, nullptr) == 0) {
      refusal = std::string(kFileUnreadableIntro) + SystemErrorText(::GetLastError());
      return std::nullopt;
    }
    if (got == 0) return content;
    content.append(buffer, got);
  }
  refusal = too_large;
  return std::nullopt;
}

std::unique_ptr<NewUserFile> NewUserFile::Create(const std::filesystem::path& file,
                                                 std::string& error) {
  const DWORD attributes = ::GetFileAttributesW(file.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    // A reparse point, such as a symbolic link, is refused and left as it is, neither deleted nor
    // written through.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      error = kFileIsLinkText;
      return nullptr;
    }
    if (const auto why = NotReadable(attributes)) {
      error = *why;
      return nullptr;
    }
    // A plain file already there is deleted, so a new file takes its place instead of the old one
    // being emptied.
    if (::DeleteFileW(file.c_str()) == 0) {
      error = std::string(kFileUnwritableIntro) + SystemErrorText(::GetLastError());
      return nullptr;
    }
  } else if (const DWORD code = ::GetLastError(); !IsMissing(code)) {
    error = std::string(kFileUnwritableIntro) + SystemErrorText(code);
    return nullptr;
  }
  // CREATE_NEW also refuses whatever was put in its place meanwhile. The file inherits the rights
  // of its folder, which in the user's own folders are the user's.
  const HANDLE handle = ::CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error = std::string(kFileUnwritableIntro) + SystemErrorText(::GetLastError());
    return nullptr;
  }
  return std::make_unique<Win32NewUserFile>(handle);
}

}  // namespace corvane
