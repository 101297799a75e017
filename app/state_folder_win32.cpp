#include <windows.h>

#include <cstdlib>

#include "app/state_folder.h"

namespace corvane {
namespace {

std::string SystemErrorText(DWORD code) {
  char text[256] = {};
  const DWORD length = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, code, 0, text, sizeof text, nullptr);
  std::string reason(text, length);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                             reason.back() == ' ' || reason.back() == '.')) {
    reason.pop_back();
  }
  return reason.empty() ? "error " + std::to_string(code) : reason;
}

}  // namespace

std::filesystem::path UserStateFolder() {
  // The wide form keeps a user name that the ANSI code page cannot spell.
  const wchar_t* local = ::_wgetenv(L"LOCALAPPDATA");
  if (local == nullptr || local[0] == L'\0') return {};
  return std::filesystem::path(local) / L"Corvane";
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
