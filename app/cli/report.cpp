/*
 * Turns the command-line tool's results into JSON documents and terminal text: device lists, scan
 * and check outcomes, access problems, update results, and usage or unexpected errors. The
 * documents built by ListJson, CheckJson, AccessJson, UpdateJson, ErrorJson and UsageJson each
 * begin with the format field and an outcome word. Fields that do not apply are written as null
 * through OrNull rather than left out, so every field is always present. UpdateOutcomeName and
 * UpdateExitCode sort a result the same way, so the JSON outcome and the exit code agree. Text
 * taken from a device passes through PrintableText or PrintableLines, which escape control
 * characters and malformed UTF-8 as \xHH.
 */
#include "app/cli/report.h"

#include <algorithm>

#include "app/cli/cli_controls.h"
#include "app/cli/exit_codes.h"
#include "app/device_json.h"
#include "app/update_failure.h"
#include "app/window_texts.h"
#include "device/chip_identification.h"

namespace corvane::cli {
namespace {

using Json = nlohmann::ordered_json;

// Keeps the field's key in the document even when its value does not apply: a missing value is
// written as null.
Json OrNull(bool present, Json value) { return present ? std::move(value) : Json(nullptr); }

// Describes the last device request of a failed update. Its sense data is null when the request
// returned none.
Json RequestJson(const RequestReport& request) {
  Json sense = nullptr;
  if (request.sense) {
    sense = Json{{"key", request.sense->key},
                 {"code", request.sense->additional_code},
                 {"qualifier", request.sense->additional_qualifier}};
  }
  return Json{{"operation_code", request.operation_code},
              {"end", RequestEndName(request.end)},
              {"scsi_status", request.scsi_status},
              {"platform_error", request.platform_error},
              {"length", request.length},
              {"moved", request.moved},
              {"sense", sense}};
}

}  // namespace

// The scan outcome decides first. Only when the scan reached a check does the check outcome give
// the name. A checked scan whose check did not run still yields "not_run".
std::string_view OutcomeName(const MainWindowFlow& flow) {
  switch (flow.scan_outcome()) {
    case ScanOutcome::kNoDevice:
      return "no_device";
    case ScanOutcome::kSeveralDevices:
      return "several_devices";
    case ScanOutcome::kNotRun:
      return "not_run";
    case ScanOutcome::kChecked:
      break;
  }
  switch (flow.check_report().outcome) {
    case CheckOutcome::kUpToDate:
      return "up_to_date";
    case CheckOutcome::kUpdateAvailable:
      return "update_available";
    case CheckOutcome::kNoOutdatedDevice:
      return "no_outdated_device";
    case CheckOutcome::kNotSupported:
      return "not_supported";
    case CheckOutcome::kNotRun:
      break;
  }
  return "not_run";
}

// versions may be shorter than devices. A device without a matching entry gets no version, so the
// two lists do not need to match in length.
Json ListJson(const std::vector<ListedDevice>& devices,
              const std::vector<std::optional<FirmwareVersion>>& versions) {
  Json list = Json::array();
  for (std::size_t i = 0; i < devices.size(); ++i) {
    list.push_back(DeviceJson(devices[i], i < versions.size() ? versions[i] : std::nullopt));
  }
  return Json{{"format", kJsonFormat},
              {"outcome", devices.empty() ? "no_device" : "devices_found"},
              {"devices", list}};
}

// Only the device whose path equals the checked path carries the firmware version. Every other
// listed device is written without one, and checked_path and chip are null unless the scan reached
// a check.
Json CheckJson(const MainWindowFlow& flow, Picture picture) {
  const bool checked = flow.scan_outcome() == ScanOutcome::kChecked;
  const std::string& checked_path = flow.DeviceTable[0].Path;
  const std::optional<FirmwareVersion>& version = flow.check_report().firmware_version;
  Json devices = Json::array();
  for (const ListedDevice& device : flow.listed_devices()) {
    const bool is_checked = checked && device.path == checked_path;
    devices.push_back(DeviceJson(device, is_checked ? version : std::nullopt));
  }
  return Json{{"format", kJsonFormat},
              {"outcome", OutcomeName(flow)},
              {"status", flow.status_text()},
              {"update_offered", flow.status_enabled()},
              {"picture", PictureName(picture)},
              {"checked_path", checked ? Json(checked_path) : Json(nullptr)},
              {"chip", checked ? ChipJson(flow.ChipFamily) : Json(nullptr)},
              {"firmware_version", FirmwareVersionJson(version)},
              {"update_hindrance", flow.check_report().update_hindrance
                                       ? ReasonJson(*flow.check_report().update_hindrance)
                                       : Json(nullptr)},
              {"devices", devices}};
}

// True as soon as one problem is a missing right, whatever the other problems are.
bool AnyLacksRights(const std::vector<AccessProblem>& problems) {
  return std::any_of(problems.begin(), problems.end(), [](const AccessProblem& problem) {
    return problem.kind == AccessProblemKind::kNoRights;
  });
}

// Busy entries carry a null "missing". With mixed problems, the outcome is "no_rights", matching
// the exit code for rights.
Json AccessJson(const std::vector<AccessProblem>& problems, std::string_view hint) {
  Json list = Json::array();
  for (const AccessProblem& problem : problems) {
    const bool busy = problem.kind == AccessProblemKind::kBusy;
    list.push_back(Json{{"path", problem.path},
                        {"node", problem.node},
                        {"problem", busy ? "busy" : "no_rights"},
                        {"missing", busy ? Json(nullptr) : Json(problem.missing)},
                        {"remedy", problem.remedy.empty() ? Json(nullptr) : Json(problem.remedy)}});
  }
  return Json{{"format", kJsonFormat},
              {"outcome", AnyLacksRights(problems) ? "no_rights" : "device_busy"},
              {"hint", hint.empty() ? Json(nullptr) : Json(hint)},
              {"problems", list}};
}

Json ErrorJson(std::string_view message) {
  return Json{{"format", kJsonFormat}, {"outcome", "error"}, {"error", message}};
}

Json UsageJson(std::string_view message) {
  return Json{{"format", kJsonFormat}, {"outcome", "usage_error"}, {"error", message}};
}

// Mirrors UpdateExitCode, so the words match the codes. complete is 0, device_busy is 8 and
// low_battery is 9. Any other step gives failed (1) when writing had begun, otherwise not_written
// (10).
std::string_view UpdateOutcomeName(const UpdateResult& result) {
  switch (result.step) {
    case UpdateStep::kComplete:
      return "complete";
    case UpdateStep::kBusyDisk:
      return "device_busy";
    case UpdateStep::kPower:
      return "low_battery";
    default:
      break;
  }
  return result.written ? "failed" : "not_written";
}

Json ReasonJson(const UpdateResult& result) {
  // A finished or never-started update has no reason to give, so the field is null.
  if (result.step == UpdateStep::kComplete || result.step == UpdateStep::kNotRun) return nullptr;
  const UpdateExplanation words = ExplainUpdate(result, FrontEnd::kCommandLine);
  // Pieces are reported only when the update counted them. A piece_count of 0 makes both piece
  // fields null.
  const bool pieces = result.piece_count != 0;
  Json descriptor = nullptr;
  if (result.descriptor) {
    descriptor = Json{{"offset_boundary", result.descriptor->offset_boundary},
                      {"capacity", result.descriptor->capacity}};
  }
  return Json{
      {"step", UpdateStepName(result.step)},
      {"attempt", result.attempt},
      {"piece", OrNull(pieces, result.piece)},
      {"piece_count", OrNull(pieces, result.piece_count)},
      {"loader_try", OrNull(result.loader_try != 0, result.loader_try)},
      {"difference_offset",
       OrNull(result.difference_offset.has_value(), result.difference_offset.value_or(0))},
      {"descriptor", descriptor},
      {"request", result.request ? RequestJson(*result.request) : Json(nullptr)},
      {"adapter_limit", OrNull(result.step == UpdateStep::kAdapterLimit, result.adapter_limit)},
      {"image_fault", OrNull(!result.image_fault.empty(), result.image_fault)},
      {"battery_percent",
       OrNull(result.battery_percent.has_value(), result.battery_percent.value_or(0))},
      {"written", result.written},
      {"block_rewritten", result.block_rewritten},
      {"text", words.reason},
      {"written_text", words.written},
      {"advice", words.advice}};
}

// Writes one update or restore report whole. "written" is false when no result exists, and
// "status", "picture", "configuration_backup" and "error" are null when empty or absent.
Json UpdateJson(const UpdateReport& report) {
  return Json{
      {"format", kJsonFormat},
      {"command", report.command},
      {"outcome", report.outcome},
      {"status", OrNull(report.status.has_value(), report.status.value_or(""))},
      {"picture", OrNull(report.picture != Picture::kNone, PictureName(report.picture))},
      {"device", report.device != nullptr ? DeviceJson(*report.device, report.version_before)
                                          : Json(nullptr)},
      {"version_before", FirmwareVersionJson(report.version_before)},
      {"version_installed", FirmwareVersionJson(report.version_installed)},
      {"written", report.result != nullptr && report.result->written},
      {"reason", report.result != nullptr ? ReasonJson(*report.result) : Json(nullptr)},
      {"configuration_backup",
       OrNull(!report.configuration_backup.empty(), report.configuration_backup)},
      {"messages", report.messages},
      {"error", OrNull(!report.error.empty(), report.error)}};
}

// Trailing spaces of the name are trimmed before the path is added in parentheses. For example, a
// name of "Disk   " gives "Disk (path)" after the bus label.
std::string DeviceName(const ListedDevice& device) {
  std::string entry = device.bus_label + PrintableText(device.name);
  while (!entry.empty() && entry.back() == ' ') entry.pop_back();
  return entry + " (" + PrintableText(device.path) + ")";
}

// An absent version reads "an unknown version". For example, a missing first version reads "an
// unknown version to " followed by the second version's text.
std::string VersionsText(const std::optional<FirmwareVersion>& before,
                         const std::optional<FirmwareVersion>& after) {
  const auto text = [](const std::optional<FirmwareVersion>& version) {
    return version ? FirmwareVersionText(*version) : std::string("an unknown version");
  };
  return text(before) + " to " + text(after);
}

// Replaces only the first whole space-separated word equal to `from`. For example, "corvane-fw
// update --json" with from "update" and to "update --yes" becomes "corvane-fw update --yes
// --json". Words are rejoined with single spaces, so inner and trailing runs of spaces are kept,
// but leading spaces are dropped.
std::string CommandLineWith(std::string_view command_line, std::string_view from,
                            std::string_view to) {
  std::string result;
  bool replaced = false;
  std::size_t start = 0;
  // The `<=` lets the loop also visit the last word, which ends at the end of the text instead of
  // at a space.
  while (start <= command_line.size()) {
    std::size_t end = command_line.find(' ', start);
    if (end == std::string_view::npos) end = command_line.size();
    const std::string_view word = command_line.substr(start, end - start);
    if (!result.empty()) result += ' ';
    if (!replaced && word == from) {
      result += to;
      replaced = true;
    } else {
      result += word;
    }
    start = end + 1;
  }
  return result;
}

namespace {

// The length of the UTF-8 sequence at the start of `text` that encodes one character other than a
// control character; 0 when it is a control character or not UTF-8.
std::size_t PrintableSequence(std::string_view text) {
  const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  // The caller passes non-empty text, because byte 0 is read unchecked.
  const unsigned char lead = byte(0);
  if (lead < 0x20 || lead == 0x7F) return 0;
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  std::uint32_t code = 0;
  std::uint32_t least = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, code = lead & 0x1Fu, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, code = lead & 0x0Fu, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, code = lead & 0x07u, least = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut short by the end of the text counts as not printable, so only its lead byte
  // gets escaped.
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    code = code << 6 | (byte(i) & 0x3Fu);
  }
  // For example, C3 A9 decodes to 0xE9 and passes with length 2. C2 85 decodes to 0x85, a C1
  // control, and gives 0. C0 80 decodes to 0, below the least value for two bytes, so this
  // overlong form gives 0 as well.
  const bool c1_control = code >= 0x80 && code <= 0x9F;
  const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
  if (code < least || code > 0x10FFFF || surrogate || c1_control) return 0;
  return length;
}

// Copies printable characters unchanged and replaces each other byte with \x and two lowercase hex
// digits. For example, a tab becomes "\x09". After an escaped byte, scanning resumes at the next
// byte, so a broken sequence is escaped one byte at a time.
std::string Escaped(std::string_view text, bool keep_line_ends) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string printable;
  printable.reserve(text.size());
  while (!text.empty()) {
    std::size_t length = PrintableSequence(text);
    // '\n' is kept as it is only in PrintableLines. Other control characters are always escaped.
    if (length == 0 && keep_line_ends && text.front() == '\n') length = 1;
    if (length > 0) {
      printable.append(text.substr(0, length));
      text.remove_prefix(length);
      continue;
    }
    const auto escaped = static_cast<unsigned char>(text.front());
    printable += "\\x";
    printable += kHex[escaped >> 4];
    printable += kHex[escaped & 0x0F];
    text.remove_prefix(1);
  }
  return printable;
}

}  // namespace

std::string PrintableText(std::string_view text) { return Escaped(text, false); }

std::string PrintableLines(std::string_view text) { return Escaped(text, true); }

std::string JsonText(const nlohmann::ordered_json& document) {
  // Device names come from the device: a byte that is not valid UTF-8 is replaced, never thrown.
  return document.dump(2, ' ', false, Json::error_handler_t::replace);
}

// Prints a device as a block of indented lines. The firmware line is left out when no version was
// asked for, and reads "unknown" when one was asked for but none came. The drives line appears
// only when the device has drive letters.
std::string DeviceText(const ListedDevice& device, const std::optional<FirmwareVersion>& version,
                       bool version_asked) {
  const std::uint8_t family = ChipFamilyOf(device.identification);
  const std::string_view model = ChipModelName(family);
  std::string text = device.bus_label + PrintableText(device.name) + "\n";
  text += "  path:     " + PrintableText(device.path) + "\n";
  // A known model prints as the model name with its family in parentheses. An unknown family
  // prints as "family N" alone, followed by the revision in both cases.
  text += "  chip:     " +
          (model.empty() ? std::string("family ") + std::to_string(family)
                         : std::string(model) + " (family " + std::to_string(family) + ")") +
          ", revision " + std::to_string(ChipRevisionOf(device.identification)) + "\n";
  if (version) {
    text += "  firmware: " + FirmwareVersionText(*version) + "\n";
  } else if (version_asked) {
    text += "  firmware: unknown (no signed probe answer)\n";
  }
  if (!device.drive_letters.empty()) {
    text += "  drives:   " + PrintableText(device.drive_letters) + "\n";
  }
  return text;
}

std::string AccessHint(const std::vector<AccessProblem>& problems, std::string_view command_line) {
  // Advice to run with full rights is wrong for a process that has them and is still refused, and
  // for a device that another program holds.
  for (const AccessProblem& problem : problems) {
    if (problem.kind == AccessProblemKind::kNoRights && problem.elevation_helps) {
      return ElevatedRunHint(command_line);
    }
  }
  return {};
}

// Gives one line for each problem, then the rights hint if any, then the remedy of the first
// no-rights problem that has one. Busy problems skip the continue path, so they never supply the
// remedy.
std::vector<std::string> AccessProblemLines(const std::vector<AccessProblem>& problems,
                                            std::string_view command_line) {
  std::vector<std::string> lines;
  const AccessProblem* with_remedy = nullptr;
  for (const AccessProblem& problem : problems) {
    if (problem.kind == AccessProblemKind::kBusy) {
      lines.push_back("cannot send commands to the device " + problem.path + ": it " +
                      std::string(kDeviceBusyText) + ".");
      continue;
    }
    lines.push_back("cannot send commands to the device " + problem.path + ": this process lacks " +
                    problem.missing + ".");
    if (with_remedy == nullptr && !problem.remedy.empty()) with_remedy = &problem;
  }
  const std::string hint = AccessHint(problems, command_line);
  if (!hint.empty()) lines.push_back(hint);
  if (with_remedy != nullptr) lines.push_back(with_remedy->remedy + ".");
  return lines;
}

// Shares the sorting of UpdateOutcomeName. A step other than complete, busy disk or power is split
// only by whether writing had begun.
int UpdateExitCode(const UpdateResult& result) {
  switch (result.step) {
    case UpdateStep::kComplete:
      return kExitDone;
    case UpdateStep::kBusyDisk:
      return kExitDeviceBusy;
    case UpdateStep::kPower:
      return kExitLowBattery;
    default:
      break;
  }
  return result.written ? kExitFailed : kExitNothingWritten;
}

}  // namespace corvane::cli
