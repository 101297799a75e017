// A terminal on Windows is a console. The C runtime's _isatty says yes for every character
// device, the NUL device among them, so a program started with its input from NUL would take it
// for a user who can answer the update's question.

#include <io.h>
#include <windows.h>

#include <cstdio>

#include "app/cli/terminal.h"

namespace corvane::cli {
namespace {

// The handle behind the C runtime's file, which is what the standard streams read and write.
bool IsConsole(std::FILE* file) {
  const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(file)));
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return false;
  DWORD mode = 0;
  return ::GetConsoleMode(handle, &mode) != FALSE;
}

}  // namespace

bool StandardInputIsTerminal() { return IsConsole(stdin); }
bool StandardOutputIsTerminal() { return IsConsole(stdout); }

}  // namespace corvane::cli
