#pragma once

// The exit codes of corvane-fw, for scripts. They are part of the tool's documented interface:
// a value never changes its meaning.

namespace corvane::cli {

enum ExitCode : int {
  // list: done (also when it lists nothing); check: up to date, or no outdated device;
  // update: "Update complete", or nothing to update.
  kExitDone = 0,
  // update: "Update Fail"; or the trace could not be written or read, or the replay differed
  // from the recording.
  kExitFailed = 1,
  // Bad arguments; an unknown scenario; update without --yes and no terminal to confirm on.
  kExitUsage = 2,
  // check: an update is offered. update: the user declined it at the prompt.
  kExitUpdateAvailable = 3,
  // No supported device was found, or the device found is not supported.
  kExitNoSupportedDevice = 4,
  // Several devices are attached; only the one to update may be.
  kExitSeveralDevices = 5,
  // The tool lacks the rights to send requests to a device (it names the device and the right).
  kExitNoRights = 6,
};

}  // namespace corvane::cli
