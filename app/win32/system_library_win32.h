#pragma once

// The libraries the Win32 programs need that are not on Windows' KnownDLLs list (comctl32 for the
// progress bar, winmm for finer clock ticks) are not imported at load time, where Windows would
// look for them in the program's own folder first: they are loaded from the system folder when
// first needed, and their functions are asked for by name.

#include <windows.h>

namespace corvane::win32 {

// Loads `name` ("winmm.dll") from the system folder only, never from anywhere else; it stays
// loaded for the life of the process. nullptr when the system folder has no such library.
HMODULE LoadSystemLibrary(const wchar_t* name);

// The function `name` of the system library `library`, as a `Function` pointer; nullptr when
// either is missing.
template <typename Function>
Function SystemLibraryFunction(const wchar_t* library, const char* name) {
  const HMODULE module = LoadSystemLibrary(library);
  if (module == nullptr) return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

}  // namespace corvane::win32
