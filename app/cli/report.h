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
//   list:   {"format": 1, "devices": [device...]}
//   check:  {"format": 1, "outcome": "up_to_date" | "update_available" | "no_outdated_device" |
//            "not_supported" | "no_device" | "several_devices", "status": the window's status
//            text, "update_offered": bool, "picture": "GOOD" | "UPDATE" | "CROSS",
//            "checked_path": path | null, "chip": {...} | null, "firmware_version": [...] | null,
//            "devices": [device...]}
//   rights: {"format": 1, "outcome": "no_rights" | "device_busy", "hint": how to run with full
//            rights | null, "problems": [{"path", "node", "problem": "no_rights" | "busy",
//            "missing": the right | null, "remedy": text | null}...]}
//   error:  {"format": 1, "outcome": "error", "error": what went wrong (a trace that cannot be
//            read or written, a replay that differs from its recording)}
// Every run of list or check with --json prints exactly one of these documents.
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
