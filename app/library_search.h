#pragma once

// Where the program's process may load libraries from. Each program calls this first, before
// anything loads a library at run time.

namespace corvane {

// Windows: libraries are looked for in the system folder only (SetDefaultDllDirectories with
// LOAD_LIBRARY_SEARCH_SYSTEM32), never in the program's own folder or the working folder: a
// program run with administrator rights from a Downloads folder would otherwise load any
// winmm.dll or comctl32.dll lying beside it. What it imports at load time is on the system's
// KnownDLLs list, which Windows always takes from the system folder. Linux: nothing to do, its
// loader takes no library from the program's or the working folder.
void LimitLibrarySearchToSystemFolder();

}  // namespace corvane
