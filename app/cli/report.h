#pragma once

// What corvane-fw prints: the devices and outcomes as text, and the JSON documents of
// `list --json` and `check --json`.
//
// JSON shape (stable; "format" changes only when a key changes its meaning or goes away, and new
// keys may be added):
//   device: {"entry": the window's list entry (bus label + name), "bus": "USB" | "UASP" | "1394",
//            "name": the 24 characters of INQUIRY vendor and product identification as given,
//            "path": device path (lower case), "drive_letters": "EF" (Windows; "" elsewhere),
//            "chip": {"family": 22, "model": "KTB716" | "KTB704" | null, "revision": 1},
//            "firmware_version": [0, 2, 0, 8] | null}
//   list:   {"format": 1, "outcome": "devices_found" | "no_device", "devices": [device...]}
//   check:  {"format": 1, "outcome": "up_to_date" | "update_available" | "no_outdated_device" |
//            "not_supported" | "no_device" | "several_devices", "status": the window's status
//            text, "update_offered": bool, "picture": "GOOD" | "UPDATE" | "CROSS",
//            "checked_path": path | null, "chip": {...} | null, "firmware_version": [...] | null,
//            "update_hindrance": reason | null (what keeps the offered update from succeeding
//            here), "devices": [device...]}
//   update: {"format": 1, "command": "update" | "restore-config", "outcome": "complete" |
//            "failed" | "not_written" | "device_busy" | "low_battery" | "bad_backup" | a check
//            outcome when nothing was offered, "status": the window's status text | null,
//            "picture": ... | null, "device": device | null, "version_before": [...] | null,
//            "version_installed": [...] | null, "written": bool, "reason": reason | null,
//            "configuration_backup": file | null, "messages": [what the update told beside its
//            result], "error": text | null}
//   reason: {"step": UpdateStepName, "attempt": 0 | 1 | 2, "piece": n | null, "piece_count": n |
//            null, "loader_try": n | null, "difference_offset": n | null, "descriptor":
//            {"offset_boundary", "capacity"} | null, "request": {"operation_code", "end": "good" |
//            "not_opened" | "platform" | "status", "scsi_status", "platform_error", "length",
//            "moved", "sense": {"key", "code", "qualifier"} | null} | null, "adapter_limit": n |
//            null, "image_fault": text | null, "battery_percent": n | null, "written": bool,
//            "block_rewritten": bool, "text": the reason in words, "written_text": whether anything
//            was written, in words, "advice": what to do now}
//   usage:  {"format": 1, "outcome": "usage_error", "error": what was wrong with the command}
//   rights: {"format": 1, "outcome": "no_rights" | "device_busy", "hint": how to run with full
//            rights | null, "problems": [{"path", "node", "problem": "no_rights" | "busy",
//            "missing": the right | null, "remedy": text | null}...]}
//   error:  {"format": 1, "outcome": "error", "error": what went wrong (a trace that cannot be
//            read or written, a replay that differs from its recording)}
// Every run with --json prints exactly one of these documents.
// In check, a device's "firmware_version" is the checked device's (the others are not asked).

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/device_json.h"
#include "app/main_window_flow.h"
#include "app/window_controls.h"
#include "device/device_access.h"
#include "update/update_result.h"

namespace corvane::cli {

inline constexpr int kJsonFormat = 1;

// The outcome of the last scan and check, as named in the JSON output.
std::string_view OutcomeName(const MainWindowFlow& flow);

nlohmann::ordered_json ListJson(const std::vector<ListedDevice>& devices,
                                const std::vector<std::optional<FirmwareVersion>>& versions);
nlohmann::ordered_json CheckJson(const MainWindowFlow& flow, Picture picture);
// Devices this process cannot reach; `hint` is how to run with full rights (empty when only busy
// devices stand in the way).
nlohmann::ordered_json AccessJson(const std::vector<AccessProblem>& problems,
                                  std::string_view hint);
// A run that ended in an error instead of an outcome.
nlohmann::ordered_json ErrorJson(std::string_view message);
// A command that could not be understood.
nlohmann::ordered_json UsageJson(std::string_view message);

// How an update or restore ended, as named in the JSON output: "complete", "failed" (after
// writing had begun), "not_written", "device_busy" or "low_battery".
std::string_view UpdateOutcomeName(const UpdateResult& result);
// Why an update stopped, with the words corvane-fw prints; null for one that completed or did not
// run.
nlohmann::ordered_json ReasonJson(const UpdateResult& result);

// What an update or restore document holds.
struct UpdateReport {
  std::string_view command;  // "update" or "restore-config"
  std::string outcome;
  std::optional<std::string> status;  // the window's status text, where the scan got that far
  Picture picture = Picture::kNone;
  const ListedDevice* device = nullptr;
  std::optional<FirmwareVersion> version_before;
  std::optional<FirmwareVersion> version_installed;
  const UpdateResult* result = nullptr;  // none: no update ran
  std::string configuration_backup;      // empty: none kept
  std::vector<std::string> messages;
  std::string error;  // empty: none
};
nlohmann::ordered_json UpdateJson(const UpdateReport& report);

// The document as indented text; bytes that are not UTF-8 are replaced.
std::string JsonText(const nlohmann::ordered_json& document);

// Text from a device or a file (a name, a path, a field of a kept copy), fit to print on a
// terminal: every control character, C1 control and byte that is not UTF-8 is written as \xNN, so
// that it can neither move the cursor, change the terminal's colours or title, nor start a line of
// its own. Other UTF-8 text stays as it is.
std::string PrintableText(std::string_view text);
// The same for a message of several lines: its line ends stay.
std::string PrintableLines(std::string_view text);

// The text form of one listed device, several lines, each ending in a newline. Without a version
// the firmware line says it is unknown when the device was asked (`version_asked`), and is left
// out when it was not.
std::string DeviceText(const ListedDevice& device, const std::optional<FirmwareVersion>& version,
                       bool version_asked);

// "<<USB>> CORVANE LUMA NVMe SSD (sim:usbstor#1)": the list entry without its trailing blanks and
// the path.
std::string DeviceName(const ListedDevice& device);

// "0.2.0.8 to 0.2.1.2"; an unknown version reads "an unknown version".
std::string VersionsText(const std::optional<FirmwareVersion>& before,
                         const std::optional<FirmwareVersion>& after);

// `command_line` with its command word `from` ("check") replaced by `to` ("update"): how to run the
// next step with the same options.
std::string CommandLineWith(std::string_view command_line, std::string_view from,
                            std::string_view to);

// Whether one of `problems` is a missing right (the others: devices that another program holds).
bool AnyLacksRights(const std::vector<AccessProblem>& problems);

// How to run `command_line` with full rights, where that would help one of `problems`; empty
// where it would help none (every device busy, or refused even with full rights).
std::string AccessHint(const std::vector<AccessProblem>& problems, std::string_view command_line);

// What corvane-fw says when devices cannot be reached for lack of rights, one line per entry
// without the program's name: each device and the right it lacks, then how to run
// `command_line` with full rights where that would help, then the first problem's remedy.
std::vector<std::string> AccessProblemLines(const std::vector<AccessProblem>& problems,
                                            std::string_view command_line);

}  // namespace corvane::cli
