#pragma once

// The exit codes of corvane-fw, for scripts. They are part of the tool's documented interface:
// a value never changes its meaning.

#include "update/update_result.h"

namespace corvane::cli {

enum ExitCode : int {
  // list: done (also when it lists nothing); check: up to date, or no outdated device;
  // update: "Update complete", or nothing to update; restore-config: "Update complete".
  kExitDone = 0,
  // update and restore-config: "Update Fail" after writing had begun (the enclosure may hold an
  // incomplete firmware; the advice says what to do now); or the trace could not be written or
  // read, or the replay differed from the recording or left recorded requests unused; or the
  // support report could not be written.
  kExitFailed = 1,
  // Bad arguments (an empty file name; --trace naming the file given to --replay); an unknown
  // scenario; update or restore-config without --yes and no terminal to confirm on.
  kExitUsage = 2,
  // check: an update is offered. update, restore-config: the user declined at the prompt.
  kExitUpdateAvailable = 3,
  // No supported device was found, or the device found is not supported (restore-config: not a
  // KTB716).
  kExitNoSupportedDevice = 4,
  // Several devices are attached; only the one to update may be.
  kExitSeveralDevices = 5,
  // The tool lacks the rights to send requests to a device (it names the device and the right).
  kExitNoRights = 6,
  // restore-config: the file is not a configuration backup that can be restored (unreadable,
  // malformed, wrong size, erased block, bad checksum, another chip family, or a simulated
  // bridge's copy for a real enclosure). Nothing was written.
  kExitBadBackup = 7,
  // Another program holds a device for itself (it names the device); nothing was sent to it.
  kExitDeviceBusy = 8,
  // update and restore-config: the computer runs on battery with less than 20 % left; nothing
  // was written. Connect the charger and run it again.
  kExitLowBattery = 9,
  // update and restore-config: refused or failed before anything was written (the probe, the
  // carried images, the adapter limit, the configuration block read, sample firmware for a real
  // device, ...): the enclosure is as it was. The busy disk and the battery have codes of their
  // own (8 and 9), which also mean that nothing was written.
  kExitNothingWritten = 10,
};

// The exit code of an update or restore that ran: 0, 1, 8, 9 or 10.
int UpdateExitCode(const UpdateResult& result);

}  // namespace corvane::cli
