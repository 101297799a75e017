#pragma once

// The Windows rule of pass-through rights, apart from the system calls that feed it, so that both
// of its answers can be tested on any Windows machine. Only Windows files include this header.

#include <string_view>

#include "device/device_access.h"

namespace corvane {

// Why a disk that refused the open with "access denied" cannot be reached. A process without
// administrator rights lacks them: the disk opens for pass-through only to an elevated process.
// An elevated process that is still refused is stopped by a removable-storage policy of the
// computer, which running as administrator does not lift.
AccessProblem AccessDeniedProblem(std::string_view path, bool elevated);

// True when the process runs with administrator rights (an elevated token); false when that
// cannot be told.
bool ProcessIsElevated();

}  // namespace corvane
