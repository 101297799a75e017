#include <windows.h>

#include <cstdlib>

#include "app/state_folder.h"
#include "device/system_error_win32.h"

namespace corvane {

std::filesystem::path UserStateFolder() {
  // The wide form keeps a user name that the ANSI code page cannot spell.
  const wchar_t* local = ::_wgetenv(L"LOCALAPPDATA");
  if (local == nullptr || local[0] == L'\0') return {};
  return std::filesystem::path(local) / L"Corvane";
}

bool CreateStateFolder(const std::filesystem::path& folder, std::string& error) {
  // %LOCALAPPDATA% is the user's own: what is created in it inherits the user's rights.
  std::error_code failure;
  std::filesystem::create_directories(folder, failure);
  if (failure) {
    error = failure.message();
    return false;
  }
  return true;
}

NewFileResult WriteNewFile(const std::filesystem::path& file, std::string_view content,
                           std::string& error) {
  const HANDLE handle = ::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) return NewFileResult::kExists;
    error = SystemErrorText(code);
    return NewFileResult::kFailed;
  }
  DWORD written = 0;
  // The copy matters most when the enclosure is pulled out a moment later: it goes to the disk now.
  const bool ok = ::WriteFile(handle, content.data(), static_cast<DWORD>(content.size()), &written,
                              nullptr) != 0 &&
                  written == content.size() && ::FlushFileBuffers(handle) != 0;
  const DWORD code = ::GetLastError();
  ::CloseHandle(handle);
  if (ok) return NewFileResult::kWritten;
  ::DeleteFileW(file.c_str());
  error = SystemErrorText(code);
  return NewFileResult::kFailed;
}

namespace {

constexpr const char* kLinkReason = "it is a link, which this tool does not follow";

// Opens `file` itself, never what a link (a reparse point) names; INVALID_HANDLE_VALUE with the
// reason otherwise. A link or anything but a regular file is refused.
HANDLE OpenRegular(const std::filesystem::path& file, DWORD access, DWORD disposition,
                   std::string& error) {
  const HANDLE handle =
      ::CreateFileW(file.c_str(), access, FILE_SHARE_READ, nullptr, disposition,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error = SystemErrorText(::GetLastError());
    return handle;
  }
  BY_HANDLE_FILE_INFORMATION information{};
  if (::GetFileInformationByHandle(handle, &information) == 0 ||
      (information.dwFileAttributes &
       (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
    error = (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0
                ? kLinkReason
                : "it is not a regular file";
    ::CloseHandle(handle);
    return INVALID_HANDLE_VALUE;
  }
  return handle;
}

}  // namespace

bool MakeStateFolder(const std::filesystem::path& folder, std::string& error) {
  if (!CreateStateFolder(folder, error)) return false;
  const DWORD attributes = ::GetFileAttributesW(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    error = SystemErrorText(::GetLastError());
    return false;
  }
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    error = kLinkReason;
    return false;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    error = "it is not a folder";
    return false;
  }
  return true;
}

bool AppendToFile(const std::filesystem::path& file, std::string_view content, std::string& error) {
  const HANDLE handle = OpenRegular(file, FILE_APPEND_DATA, OPEN_ALWAYS, error);
  if (handle == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = ::WriteFile(handle, content.data(), static_cast<DWORD>(content.size()), &written,
                              nullptr) != 0 &&
                  written == content.size() && ::FlushFileBuffers(handle) != 0;
  if (!ok) error = SystemErrorText(::GetLastError());
  ::CloseHandle(handle);
  return ok;
}

bool ReplaceStateFile(const std::filesystem::path& file, std::string_view content,
                      std::string& error) {
  const DWORD attributes = ::GetFileAttributesW(file.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    error =
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? kLinkReason : "it is not a regular file";
    return false;
  }
  std::filesystem::path part = file;
  part += L".new";
  RemoveStateFile(part);
  if (WriteNewFile(part, content, error) != NewFileResult::kWritten) {
    if (error.empty()) error = "another run is writing it";
    return false;
  }
  if (::MoveFileExW(part.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING) == 0) {
    error = SystemErrorText(::GetLastError());
    ::DeleteFileW(part.c_str());
    return false;
  }
  return true;
}

ReadFileResult ReadStateFile(const std::filesystem::path& file, std::size_t max_size,
                             std::string& content, std::string& error) {
  const DWORD attributes = ::GetFileAttributesW(file.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
      return ReadFileResult::kMissing;
    }
  }
  const HANDLE handle = OpenRegular(file, GENERIC_READ, OPEN_EXISTING, error);
  if (handle == INVALID_HANDLE_VALUE) return ReadFileResult::kFailed;
  std::string read;
  char buffer[64 * 1024];
  for (;;) {
    DWORD count = 0;
    if (::ReadFile(handle, buffer, sizeof buffer, &count, nullptr) == 0) {
      error = SystemErrorText(::GetLastError());
      ::CloseHandle(handle);
      return ReadFileResult::kFailed;
    }
    if (count == 0) break;
    if (read.size() + count > max_size) {
      error = "it is longer than " + std::to_string(max_size) + " bytes";
      ::CloseHandle(handle);
      return ReadFileResult::kFailed;
    }
    read.append(buffer, count);
  }
  ::CloseHandle(handle);
  content = std::move(read);
  return ReadFileResult::kRead;
}

bool RemoveStateFile(const std::filesystem::path& file) {
  const DWORD attributes = ::GetFileAttributesW(file.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return false;
  }
  return ::DeleteFileW(file.c_str()) != 0;
}

}  // namespace corvane
