#pragma once

// After each update check, Windows 7 and later may have opened a pop-up about the enclosure (a
// "Microsoft Windows" dialog offering to format the disk, for instance); the window closes every
// such pop-up. On Windows XP and Vista nothing is done.

#include <windows.h>

#include <optional>

namespace corvane::win32 {

struct WindowsVersion {
  DWORD major = 0;
  DWORD minor = 0;
};

// The desktop's version query, GetVersionExA, or a stand-in in tests.
using GetVersionFunction = BOOL(WINAPI*)(OSVERSIONINFOA*);

// Asks with the extended record first and, where that is refused, with the plain one; nullopt
// when both are refused.
std::optional<WindowsVersion> QueryWindowsVersion(GetVersionFunction get_version);
std::optional<WindowsVersion> QueryWindowsVersion();

// The versions whose pop-ups are closed: 6.1 and later 6.x (Windows 7, 8, 8.1) and 10.0 (which
// Windows 11 reports too). An unknown version: none.
bool ClosesSystemPopupsOn(std::optional<WindowsVersion> version);

// Finds one "Microsoft Windows" dialog (class "#32770") and asks it to close; true when one was
// found.
bool CloseSystemPopup();

// On the versions above: CloseSystemPopup 101 times, 2 ms apart, whatever each call found, so that
// a pop-up that opens a moment after the check is caught too. Blocks the calling thread for about
// 0.2 s.
void CloseSystemPopups();

}  // namespace corvane::win32
