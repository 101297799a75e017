#pragma once

// The operating system's name and version, for the support report. One file per OS:
// os_version_linux.cpp, os_version_win32.cpp.

#include <string>

namespace corvane {

// Linux: the distribution's PRETTY_NAME from os-release and the kernel's release and machine
// ("Debian GNU/Linux 12 (bookworm); Linux 6.1.0-18-amd64 x86_64"). Windows: its version and build
// ("Windows 10.0 build 19045"). Whatever part cannot be learnt is left out.
std::string OsVersionText();

}  // namespace corvane
