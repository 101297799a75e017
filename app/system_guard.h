#pragma once

// The system's own guard for a program without a window of its own (corvane-fw), and the Linux
// window: what keeps the computer awake and holds off a shutdown or logoff while an update writes.
//  - Linux: a logind inhibitor lock (shutdown, sleep, idle and the lid switch, mode "block") over
//    the system bus (sd-bus). Without a system bus (a container, a bare virtual machine) or when
//    logind refuses, nothing is held and nothing is said: the update goes on.
//  - Windows: the system kept awake (SetThreadExecutionState), and a hidden top-level window of the
//    program's own, on a thread of its own, that names the reason (ShutdownBlockReasonCreate) and
//    answers a shutdown's or logoff's query with "no". The Win32 window guards itself with its own
//    window (app/win32/session_guard_win32.h).
// One file per platform: system_guard_<os>.cpp (system_guard_nobus_linux.cpp where the build
// cannot link libsystemd, such as a static program).

#include <memory>
#include <string_view>

#include "update/interruption_guard.h"

namespace corvane {

// What the lock or the reason says to whoever asks why the computer waits.
inline constexpr std::string_view kGuardOwnerName = "Corvane Update Tool";

std::unique_ptr<InterruptionGuard> MakeSystemInterruptionGuard();

}  // namespace corvane
