#include "app/cli/report.h"

#include <algorithm>

#include "app/cli/cli_controls.h"
#include "app/cli/exit_codes.h"
#include "app/device_json.h"
#include "app/window_texts.h"
#include "device/chip_identification.h"

namespace corvane::cli {
namespace {

using Json = nlohmann::ordered_json;

}  // namespace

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

Json ListJson(const std::vector<ListedDevice>& devices,
              const std::vector<std::optional<FirmwareVersion>>& versions) {
  Json list = Json::array();
  for (std::size_t i = 0; i < devices.size(); ++i) {
    list.push_back(DeviceJson(devices[i], i < versions.size() ? versions[i] : std::nullopt));
  }
  return Json{{"format", kJsonFormat}, {"devices", list}};
}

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
              {"devices", devices}};
}

bool AnyLacksRights(const std::vector<AccessProblem>& problems) {
  return std::any_of(problems.begin(), problems.end(), [](const AccessProblem& problem) {
    return problem.kind == AccessProblemKind::kNoRights;
  });
}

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

std::string JsonText(const nlohmann::ordered_json& document) {
  // Device names come from the device: a byte that is not valid UTF-8 is replaced, never thrown.
  return document.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::string DeviceText(const ListedDevice& device, const std::optional<FirmwareVersion>& version,
                       bool version_asked) {
  const std::uint8_t family = ChipFamilyOf(device.identification);
  const std::string_view model = ChipModelName(family);
  std::string text = device.bus_label + device.name + "\n";
  text += "  path:     " + device.path + "\n";
  text += "  chip:     " +
          (model.empty() ? std::string("family ") + std::to_string(family)
                         : std::string(model) + " (family " + std::to_string(family) + ")") +
          ", revision " + std::to_string(ChipRevisionOf(device.identification)) + "\n";
  if (version) {
    text += "  firmware: " + FirmwareVersionText(*version) + "\n";
  } else if (version_asked) {
    text += "  firmware: unknown (no signed probe answer)\n";
  }
  if (!device.drive_letters.empty()) text += "  drives:   " + device.drive_letters + "\n";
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
