#pragma once

// What the product and the demo run: the window, its flow and its event rules over the transport
// and discovery they are given, until the user closes the window. Both executables share every
// line of it; only where the requests go differs (the machine's disks, or simulated bridges).

#include <windows.h>

#include "app/power_source.h"
#include "device/clock.h"
#include "device/device_access.h"
#include "device/discovery_os.h"
#include "device/scsi_transport.h"

namespace corvane::win32 {

// Returns the program's exit code: 0 once the window is closed; 1 when it could not be built, or
// when an exception ended it (after a box that shows it).
// Firmware writes reach the transport only through the sample firmware guard. A scan that finds no
// device asks `access` (may be null) which devices this process cannot reach, and names them. An
// update asks `power` (may be null: every update starts) whether the battery allows it, and holds
// the window's session guard while it writes.
int RunMainWindow(HINSTANCE instance, ScsiTransport& transport, DiscoveryOs& os, Clock& clock,
                  PassThroughAccess* access, PowerSource* power);

}  // namespace corvane::win32
