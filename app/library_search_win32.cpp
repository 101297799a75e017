#include <windows.h>

#include "app/library_search.h"

namespace corvane {

void LimitLibrarySearchToSystemFolder() {
  // Asked for by name: Windows 7 has the function only with its update KB2533623, and a program
  // that imported it would not start without that. Without it, the current folder at least is
  // left out of the search, and the libraries loaded at run time are named by their full path in
  // the system folder (LoadSystemLibrary).
  using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);
  const HMODULE kernel32 = ::GetModuleHandleW(L"kernel32.dll");
  const auto set_default = reinterpret_cast<SetDefaultDllDirectoriesFunction>(
      reinterpret_cast<void*>(::GetProcAddress(kernel32, "SetDefaultDllDirectories")));
  if (set_default == nullptr || !set_default(LOAD_LIBRARY_SEARCH_SYSTEM32)) {
    ::SetDllDirectoryW(L"");
  }
}

}  // namespace corvane
