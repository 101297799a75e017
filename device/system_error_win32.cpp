/*
 * Turns a Windows error code into the system's message text, or into "error N" when the system
 * gives none.
 */
#include "device/system_error_win32.h"

#include <windows.h>

namespace corvane {

std::string SystemErrorText(unsigned long code) {
  char text[256] = {};
  const DWORD length = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, code, 0, text, sizeof text, nullptr);
  // FormatMessageA returns 0 when it has no text, so `reason` starts empty and the fallback
  // applies.
  std::string reason(text, length);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                             reason.back() == ' ' || reason.back() == '.')) {
    reason.pop_back();
  }
  return reason.empty() ? "error " + std::to_string(code) : reason;
}

}  // namespace corvane
