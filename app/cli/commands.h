#pragma once

// The commands of corvane-fw, once its arguments are parsed: list, check, update and
// restore-config, against the machine's devices, simulated enclosures or a replayed trace.

#include <filesystem>
#include <functional>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "app/main_window_flow.h"
#include "app/power_source.h"
#include "device/device_access.h"
#include "device/discovery_os.h"
#include "device/scsi_transport.h"

namespace corvane::cli {

struct CliOptions {
  // "list", "check", "update", "restore-config", "history" or "report"
  std::string command;
  std::string backup_file;  // restore-config: the kept copy to write back
  std::string report_file;  // report: where to write it; empty: a new name in the current folder
  bool json = false;
  bool yes = false;
  bool verbose = false;
  std::vector<std::string> scenarios;  // one simulated enclosure each, in this order
  std::string trace_file;
  std::string replay_file;
  // The power supply of a simulated or replayed run ("ac", "battery:N"); empty: unknown, so an
  // update goes on. Runs on the machine's devices ask the machine's own supply.
  std::string simulated_power;
  // --simulate: every request to a simulated enclosure takes this long, as a real one takes its
  // time (0: answered at once).
  std::uint32_t simulated_pace_ms = 0;
  std::string command_line;  // as the user typed it, for hints
};

struct CliIo {
  std::ostream& out;
  std::ostream& err;
  std::istream& in;
  bool in_is_terminal = false;
  bool out_is_terminal = false;
};

// What a run asks of the computer beside its devices: the power supply (asked only when the run
// reaches the machine's devices; none: unknown) and what holds off sleep, shutdown and logoff
// while an update writes (nullptr: nothing).
struct CliSystem {
  std::function<std::unique_ptr<PowerSource>()> make_power_source;
  InterruptionGuard* interruption_guard = nullptr;
};

// Where a run on the machine's own devices (neither simulated nor replayed) sends its requests,
// finds its disks and asks for its rights: the operating system's, or stand-ins in tests.
struct MachineDevices {
  std::function<std::unique_ptr<ScsiTransport>()> transport = MakeOsTransport;
  std::function<std::unique_ptr<DiscoveryOs>()> os = MakeDiscoveryOs;
  std::function<std::unique_ptr<PassThroughAccess>()> access = MakeOsPassThroughAccess;
};

// Runs one command; returns its exit code (app/cli/exit_codes.h). Updates keep a copy of a
// KTB716's configuration block in `backup_folder` (the user's state folder).
int RunCommand(const CliOptions& options, CliIo& io, const FirmwareUpdater& update_firmware,
               const std::filesystem::path& backup_folder, const CliSystem& system = {},
               const MachineDevices& machine = {});

// Text printed after "Update complete": the update writes the firmware but does not start it.
inline constexpr std::string_view kReplugAdvice =
    "Unplug the enclosure and connect it again to start the new firmware.";

// Printed after the reasons of a failed update or restore.
inline constexpr std::string_view kReportHint =
    "corvane-fw report writes a file for Corvane support with this update's record and its "
    "conversation with the enclosure; nothing leaves this computer by itself.";
// corvane-fw history with nothing recorded; the history file's name and ")" follow.
inline constexpr std::string_view kNoHistoryText = "No update has been recorded (";
// corvane-fw report; the file's name follows the first.
inline constexpr std::string_view kReportWrittenText = "Report for Corvane support written to ";
inline constexpr std::string_view kReportHoldsText =
    "It holds the tool's and the system's versions, the devices found now, and the last updates "
    "with their conversations with the enclosure, which carry its configuration block and serial "
    "number. Nothing sends it anywhere: attach it to your support ticket yourself.";

}  // namespace corvane::cli
