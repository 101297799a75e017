#pragma once

// Starting the device helper on Linux: the window, running as the user, asks pkexec to run the
// helper program with the rights (the polkit action of the helper alone), over a socket pair on
// the helper's standard input and output. The helper's standard error stays the window's, so
// what it refuses reaches the same place as the window's own messages.

#include <filesystem>
#include <memory>

#include "device/device_helper_client.h"

namespace corvane {

// The helper program installed beside this program's executable (libexec/corvane/).
std::filesystem::path DeviceHelperProgramBesideThisOne();

// Runs `pkexec <program>` (pkexec from PATH) and waits for the helper's greeting, however long the
// user takes to answer the request for the rights. The connection says why no helper runs when it
// did not start.
std::unique_ptr<DeviceHelperConnection> SpawnDeviceHelper(const std::filesystem::path& program);

// The window's helper: none for a process that already runs as root (it has every right itself),
// else SpawnDeviceHelper of the program beside this one.
std::unique_ptr<DeviceHelperConnection> StartDeviceHelper();

}  // namespace corvane
