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

}  // namespace corvane
