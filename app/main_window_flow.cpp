/*
 * Drives the window's scan, check and update. ScanForDevices lets discovery find bridges and lists
 * each one whose chip identifies, with its bus label and INQUIRY name. Scan then shows either no
 * device (naming missing rights when an access checker is set), a check of the single device, or
 * several devices. CheckForUpdate identifies chip and flash, and CheckFirmware probes the version,
 * reads a flash block and decides whether to offer the update. A click on the enabled status text
 * runs RunUpdateWith, which calls the injected updater, records the history and shows the result.
 * Every request passes through recorder_ into conversation_, which each scan empties.
 */
#include "app/main_window_flow.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "app/update_failure_texts.h"
#include "app/window_texts.h"
#include "device/bridge_commands.h"
#include "device/chip_identification.h"
#include "device/discovery.h"
#include "device/transfer_limit.h"

namespace corvane {
namespace {

// SCSI INQUIRY's vendor field (bytes 8 to 15) and product field (16 to 31) are read together as
// one name; RecordUpdate splits them again after 8 characters.
constexpr std::size_t kNameOffset = 8;
constexpr std::size_t kNameLength = 24;
// CheckFirmware reads one block of this length, at an address chosen by the chip family.
constexpr std::size_t kFlashBlockLength = 512;
constexpr std::uint32_t kKtb704FlashBlockAddress = 0xD000;
constexpr std::uint32_t kKtb716FlashBlockAddress = 0x11000;

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Flash types whose profile comes from the flash's own identification.
bool FlashTypeNeedsIdentification(std::uint32_t flash_type) {
  return flash_type == 0 || flash_type == 1 || flash_type == 3;
}

// Only ASCII A to Z change. Paths are lowered so that BusLabelFor's lowercase markers match
// however discovery spelled them.
std::string LowerCase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// `format` holds one "%d".
std::string FormatCount(std::string_view format, std::size_t count) {
  // snprintf cuts longer output at 95 characters and always zero-terminates, so the result is at
  // most that long.
  char text[96] = {};
  const std::string format_text(format);
  std::snprintf(text, sizeof text, format_text.c_str(), static_cast<int>(count));
  return text;
}

std::string TooManyDisksText() { return FormatCount(kTooManyDisksFormat, kDeviceTableSlots); }

}  // namespace

// Only ASCII a to z change; bytes from 0x80 up stay as they are, whatever the locale.
void UpperCaseAscii(std::span<char> text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
}

std::string_view BusLabelFor(std::string_view path) {
  // The order decides: a path holding both "sbp2" and "scsi" is 1394, and one holding neither is
  // USB. The match is case-sensitive, which is why ScanForDevices passes lowered paths.
  if (Contains(path, "sbp2")) return kBusLabel1394;
  if (Contains(path, "scsi")) return kBusLabelUasp;
  return kBusLabelUsb;
}

std::string DeviceNameFrom(std::span<const std::uint8_t> inquiry) {
  // A 36-byte reply gives bytes 8 to 31, a 20-byte reply gives bytes 8 to 19, and 8 bytes or fewer
  // give an empty name. The name stops at the first zero byte, and trailing spaces are kept,
  // unlike in RevisionFrom.
  if (inquiry.size() <= kNameOffset) return {};
  const auto field =
      inquiry.subspan(kNameOffset, std::min(kNameLength, inquiry.size() - kNameOffset));
  const auto end = std::find(field.begin(), field.end(), std::uint8_t{0});
  return std::string(field.begin(), end);
}

std::string RevisionFrom(std::span<const std::uint8_t> inquiry) {
  constexpr std::size_t kRevisionOffset = 32;
  constexpr std::size_t kRevisionLength = 4;
  // All four product revision bytes (32 to 35) must be present; otherwise the revision is empty.
  // For example, "1.0 " becomes "1.0".
  if (inquiry.size() < kRevisionOffset + kRevisionLength) return {};
  std::string revision;
  for (const std::uint8_t byte : inquiry.subspan(kRevisionOffset, kRevisionLength)) {
    if (byte == 0) break;
    // Only printable ASCII: the text goes into documents and onto the screen.
    revision += byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '?';
  }
  while (!revision.empty() && revision.back() == ' ') revision.pop_back();
  return revision;
}

bool IsCorvaneEnclosureName(std::string_view device_name) {
  std::string upper(device_name);
  UpperCaseAscii(upper);
  // Works on an upper-cased copy, so either enclosure marker matches anywhere in the name,
  // whatever its case.
  return Contains(upper, kEnclosureNameLuma) || Contains(upper, kEnclosureNamePro);
}

bool Ktb704FirmwareIsCurrent(const FirmwareVersion& version) {
  return version[0] == 0 && (version[1] == 1 || version[1] == 2) && version[2] == 1 &&
         version[3] >= 4;
}

bool Ktb716FirmwareIsOutdated(const FirmwareVersion& version) { return version[2] == 0; }

std::optional<FirmwareVersion> FirmwareVersionFromProbe(std::span<const std::uint8_t> probe) {
  // The reply must be full length and carry both signature bytes; only then are the four version
  // bytes copied from kProbeFirmwareVersionOffset.
  if (probe.size() < kProbeResponseSize || probe[0] != kProbeSignature0 ||
      probe[1] != kProbeSignature1) {
    return std::nullopt;
  }
  FirmwareVersion version{};
  std::copy_n(probe.begin() + kProbeFirmwareVersionOffset, version.size(), version.begin());
  return version;
}

std::string NoRightsText(std::span<const AccessProblem> problems) {
  // Only the first problem is described in full and the rest are counted: with two problems
  // kNoRightsOneMore is added, and with four problems the format gets 3.
  if (problems.empty()) return std::string(kNoSupportedDeviceText);
  const AccessProblem& first = problems.front();
  std::string text = std::string(kNoRightsIntro) + first.path;
  if (first.kind == AccessProblemKind::kBusy) {
    text += std::string(kDeviceBusyIntro) + std::string(kDeviceBusyText) + ".";
  } else {
    text += std::string(kNoRightsLacks) + first.missing + ".";
  }
  // The list is not empty here, so the subtraction cannot wrap.
  const std::size_t more = problems.size() - 1;
  if (more == 1) text += kNoRightsOneMore;
  if (more > 1) text += FormatCount(kNoRightsMoreFormat, more);
  return text;
}

std::optional<FirmwareVersion> CarriedFirmwareVersion(std::uint8_t family) {
  // The version this tool carries for each family; any other family has none.
  if (family == kFamilyKtb716) return FirmwareVersion{0, 2, 1, 2};
  if (family == kFamilyKtb704) return FirmwareVersion{0, 2, 1, 4};
  return std::nullopt;
}

std::string UpdateHindranceText(const UpdateResult& hindrance) {
  // The window's reason, then that the update cannot succeed, then the advice to try another port
  // first, joined by spaces.
  const UpdateExplanation words = ExplainUpdate(hindrance, FrontEnd::kWindow);
  return words.reason + " " + std::string(kUpdateCannotSucceedText) + " " +
         std::string(kAnotherPortFirstAdvice);
}

std::optional<FirmwareVersion> ReadFirmwareVersion(const Device& device) {
  std::array<std::uint8_t, kProbeResponseSize> probe{};
  // Gives nullopt both when the probe request fails and when its reply lacks the signature.
  if (!BridgeProbe(device, probe)) return std::nullopt;
  return FirmwareVersionFromProbe(probe);
}

// The update's progress goes to the window's progress bar and keeps the window alive; its
// messages wait until the result is shown.
class MainWindowFlow::ControlsProgress final : public UpdateProgress {
 public:
  // Messages go into a vector the caller owns and shows after the update; the guard is passed on
  // as given and may be null.
  ControlsProgress(WindowControls& controls, std::vector<std::string>& messages,
                   InterruptionGuard* guard)
      : controls_(controls), messages_(messages), guard_(guard) {}
  void SetProgressPosition(unsigned position) override { controls_.SetProgressPosition(position); }
  void PumpMessages() override { controls_.PumpMessages(); }
  void Inform(std::string_view message) override { messages_.emplace_back(message); }
  InterruptionGuard* interruption_guard() override { return guard_; }

 private:
  WindowControls& controls_;
  std::vector<std::string>& messages_;
  InterruptionGuard* guard_;
};

// Identification's messages go to the scan's warning box, each once per scan: the scan and the
// check that follows it ask the same device again.
class MainWindowFlow::ControlsChipNotifier final : public ChipNotifier {
 public:
  // `shown` is the flow's scan_messages_, which each scan clears, so one text appears once across
  // a scan and the check after it.
  ControlsChipNotifier(WindowControls& controls, std::vector<std::string>& shown)
      : controls_(controls), shown_(shown) {}
  void ShowChipInformationFailure() override { controls_.ShowChipFailureBox(); }
  void Inform(std::string_view message) override {
    // Texts are compared in full; the chip-failure box is not deduplicated.
    if (std::find(shown_.begin(), shown_.end(), message) != shown_.end()) return;
    shown_.emplace_back(message);
    controls_.ShowWarningBox(message, kWindowCaption);
  }

 private:
  WindowControls& controls_;
  std::vector<std::string>& shown_;
};

// recorder_ wraps the given transport and transport_ refers to recorder_, so every request the
// flow sends lands in conversation_.
MainWindowFlow::MainWindowFlow(WindowControls& controls, ScsiTransport& transport, DiscoveryOs& os,
                               Clock& clock, FirmwareUpdater update_firmware)
    : controls_(controls),
      recorder_(transport, conversation_),
      transport_(recorder_),
      os_(os),
      clock_(clock),
      update_firmware_(std::move(update_firmware)) {}

// StatusTextClicked reads status_enabled_, so the label's state must change through here, or both
// must be set as ShowSeveralDevices does for the text.
void MainWindowFlow::ShowStatus(std::string_view text, bool enabled) {
  status_text_ = text;
  status_enabled_ = enabled;
  controls_.SetStatusText(text);
  controls_.SetStatusEnabled(enabled);
}

void MainWindowFlow::ShowResultPicture(Picture picture) {
  controls_.LoadPicture(Image::kResult, picture);
  controls_.SetImageVisible(Image::kAnimation, false);
  controls_.SetImageVisible(Image::kResult, true);
}

// Returns how many devices are listed, while DeviceCount holds how many discovery found. The found
// count can be larger, because a device whose chip does not identify is found but not listed.
std::size_t MainWindowFlow::ScanForDevices() {
  // A conversation that an update may keep starts with the scan that found its device.
  conversation_.str({});
  conversation_.clear();
  std::array<PathSlot, kScanPathSlots> path_slots{};
  listed_.clear();
  access_problems_.clear();
  check_report_ = {};
  // The previous scan's and update's results are all dropped, so no report mixes two scans.
  update_outcome_ = UpdateOutcome::kNotRun;
  update_result_ = {};
  update_messages_.clear();
  scan_messages_.clear();
  scan_outcome_ = ScanOutcome::kNotRun;

  controls_.LoadPicture(Image::kBackground, Picture::kBackground);
  controls_.SetImageVisible(Image::kAnimation, true);
  controls_.SetImageVisible(Image::kResult, false);
  ShowStatus(kLookingForAdaptorText, false);
  // Lets the "looking" status and the animation paint before discovery blocks.
  controls_.PumpMessages();

  const std::size_t found = FindBridgeDevices(transport_, os_, path_slots, /*allow_1394=*/true);
  DeviceCount = static_cast<int>(found);
  // With nothing found the list keeps its old entries until Scan shows the no-device state.
  if (found == 0) return 0;

  controls_.ClearDeviceList();
  std::size_t listed = 0;
  for (std::size_t i = 0; i < found; ++i) {
    // Stops at kDeviceTableSlots listed devices with one warning; devices found after that are
    // neither identified nor listed.
    if (listed >= kDeviceTableSlots) {
      controls_.ShowWarningBox(TooManyDisksText(), kTooManyDisksCaption);
      break;
    }
    // Discovery zero-terminates every path inside its slot.
    const std::string path = LowerCase(path_slots[i].data());
    const Device device{transport_, path};

    std::array<std::uint8_t, kInquiryLength> inquiry{};
    // A failed INQUIRY leaves the name empty and the buffer zeroed, so RevisionFrom then gives an
    // empty revision too.
    const std::string name = Inquiry(device, inquiry) ? DeviceNameFrom(inquiry) : std::string();

    DeviceSlot& slot = DeviceTable[listed];
    // The path is written before identification; a device that does not identify leaves `listed`
    // unchanged, so the next device overwrites the same slot.
    slot.Path = path;
    ControlsChipNotifier notifier(controls_, scan_messages_);
    // ChipFamily keeps the last identification, which may belong to an unlisted path;
    // RestoreConfiguration therefore takes the listed device's own identification.
    ChipFamily = IdentifyChip(device, notifier);
    if (ChipFamilyOf(ChipFamily) == kFamilyNone) continue;

    GetDriveLetters(os_, path, slot.DriveLetters);
    ShowStatus(kGettingModelText, false);
    controls_.PumpMessages();

    const std::string_view bus_label = BusLabelFor(path);
    controls_.AppendDeviceListEntry(std::string(bus_label) + name);
    listed_.push_back(ListedDevice{path, std::string(bus_label), name, ChipFamily,
                                   slot.DriveLetters, RevisionFrom(inquiry)});
    ++listed;
  }
  controls_.SetDeviceListEnabled(true);
  // When no found device identified, one empty entry gives SelectDeviceListEntry(0) something to
  // select.
  if (listed == 0) controls_.AppendDeviceListEntry("");
  controls_.SelectDeviceListEntry(0);
  return listed;
}

void MainWindowFlow::Scan() {
  const std::size_t listed = ScanForDevices();
  if (DeviceCount == 0) {
    // Without the rights every request fails as if no device were there: say what is missing.
    if (access_ != nullptr) {
      access_problems_ = FindUnreachableCandidates(os_, *access_, /*allow_1394=*/true);
    }
    ShowNoDevice(access_problems_.empty() ? std::string(kNoSupportedDeviceText)
                                          : NoRightsText(access_problems_));
  } else if (listed == 1 || (listed == 0 && DeviceCount == 1)) {
    scan_outcome_ = ScanOutcome::kChecked;
    CheckForUpdate();
  } else {
    controls_.SetUpdateButtonVisible(false);
    ShowSeveralDevices();
  }
}

void MainWindowFlow::ShowNoDevice(std::string_view text) {
  scan_outcome_ = ScanOutcome::kNoDevice;
  controls_.LoadPicture(Image::kResult, Picture::kCross);
  controls_.ClearDeviceList();
  controls_.SetImageVisible(Image::kAnimation, false);
  controls_.SetImageVisible(Image::kResult, true);
  ShowStatus(text, false);
  controls_.AppendDeviceListEntry(kNoAvailableDeviceEntry);
  controls_.SelectDeviceListEntry(0);
  controls_.SetDeviceListEnabled(false);
}

void MainWindowFlow::ShowSeveralDevices() {
  scan_outcome_ = ScanOutcome::kSeveralDevices;
  ShowResultPicture(Picture::kCross);
  // The label stays disabled from "Getting model#": no update can start with several devices.
  status_text_ = kSeveralDevicesText;
  controls_.SetStatusText(kSeveralDevicesText);
}

// Records the outcome for the report before showing it; kNotSupported also replaces the list with
// the no-device entry, and kNotRun changes nothing.
void MainWindowFlow::ShowCheckOutcome(CheckOutcome outcome, std::uint8_t family) {
  check_report_.outcome = outcome;
  switch (outcome) {
    case CheckOutcome::kUpToDate:
      ShowResultPicture(Picture::kGood);
      ShowStatus(kUpToDateText, false);
      break;
    case CheckOutcome::kUpdateAvailable:
      ShowResultPicture(Picture::kUpdate);
      // Only KTB704 and KTB716 reach an offer, so KTB704 gets the SATA text and KTB716 the NVMe
      // one.
      ShowStatus(family == kFamilyKtb704 ? kSataUpdateOfferText : kNvmeUpdateOfferText, true);
      break;
    case CheckOutcome::kNoOutdatedDevice:
      ShowResultPicture(Picture::kCross);
      ShowStatus(kNoOutdatedDeviceText, false);
      break;
    case CheckOutcome::kNotSupported:
      ShowResultPicture(Picture::kCross);
      ShowStatus(kNoSupportedDeviceText, false);
      controls_.ClearDeviceList();
      controls_.AppendDeviceListEntry(kNoAvailableDeviceEntry);
      controls_.SelectDeviceListEntry(0);
      controls_.SetDeviceListEnabled(false);
      break;
    case CheckOutcome::kNotRun:
      break;
  }
}

void MainWindowFlow::CheckForUpdate() {
  // Checks the device in slot kSelectedSlot and identifies it again, overwriting ChipFamily.
  if (DeviceCount == 0) return;
  check_report_ = {};
  const Device device{transport_, DeviceTable[kSelectedSlot].Path};
  ControlsChipNotifier notifier(controls_, scan_messages_);
  ChipFamily = IdentifyChip(device, notifier);
  const std::uint8_t family = ChipFamilyOf(ChipFamily);

  // Only the two known families go on. A failed flash-type read marks the device not supported,
  // but the status still switches to checking.
  bool failed = family != kFamilyKtb704 && family != kFamilyKtb716;
  if (!failed) {
    std::array<std::uint8_t, 4> flash_type{};
    if (ReadFlashType(device, flash_type)) {
      FlashType = flash_type[0];
    } else {
      failed = true;
    }
    if (!failed && FlashTypeNeedsIdentification(FlashType)) {
      FlashProfile profile = kDefaultFlashProfile;
      // Starting from the default profile, a successful IdentifyFlash replaces FlashType with the
      // profile's byte 3; a failed one keeps the type that was read.
      if (IdentifyFlash(device, profile)) FlashType = profile[3];
    }
    ShowStatus(kCheckingText, false);
    controls_.PumpMessages();
  }
  const CheckOutcome outcome = failed ? CheckOutcome::kNotSupported : CheckFirmware(device, family);

  // The outcome is decided before anything of it is shown, and shown after the check's last
  // message pumping. An offer shown earlier would be clickable during that pumping: a click there
  // would start an update inside the scan, or of a device whose failed flash read is about to make
  // it "not supported".
  controls_.PumpMessages();
  ShowCheckOutcome(outcome, family);
  controls_.CloseSystemPopups();
  // An offer that cannot succeed here says so now, not only after a click.
  if (outcome == CheckOutcome::kUpdateAvailable && check_report_.update_hindrance) {
    controls_.ShowWarningBox(UpdateHindranceText(*check_report_.update_hindrance), kWindowCaption);
  }
}

// The steps run in order: probe, version, loader mode, flash read, INQUIRY name, and only then the
// flash result. A failed INQUIRY or a foreign name therefore returns before the flash result
// counts.
CheckOutcome MainWindowFlow::CheckFirmware(const Device& device, std::uint8_t family) {
  std::array<std::uint8_t, kProbeResponseSize> probe{};
  if (!BridgeProbe(device, probe)) return CheckOutcome::kNotSupported;
  const std::optional<FirmwareVersion> version = FirmwareVersionFromProbe(probe);
  if (!version) return CheckOutcome::kNotSupported;
  check_report_.firmware_version = version;
  // A KTB704 in loader mode runs no firmware that could be judged by its version.
  if (family == kFamilyKtb704 && probe[kProbeLoaderModeByte] == 0) {
    return CheckOutcome::kNotSupported;
  }

  // The flash read only shows that the bridge reaches its flash; a failure does not stop the
  // check, but makes its outcome "not supported".
  WaitNotBusy(device, clock_);
  std::array<std::uint8_t, kFlashBlockLength> block{};
  const std::uint32_t address =
      family == kFamilyKtb704 ? kKtb704FlashBlockAddress : kKtb716FlashBlockAddress;
  const bool flash_read = ReadFlash(device, address, block);

  std::array<std::uint8_t, kInquiryLength> inquiry{};
  if (!Inquiry(device, inquiry)) return CheckOutcome::kNotSupported;
  if (!IsCorvaneEnclosureName(DeviceNameFrom(inquiry))) return CheckOutcome::kNotSupported;
  if (!flash_read) return CheckOutcome::kNotSupported;

  if (family == kFamilyKtb704) {
    return Ktb704FirmwareIsCurrent(*version) ? CheckOutcome::kUpToDate
                                             : CheckOutcome::kUpdateAvailable;
  }
  // A KTB716 is offered the update when its block looks left by a cut update or its version is
  // outdated; otherwise no outdated device is reported.
  if (!BlockLeftByCutUpdate(device, block) && !Ktb716FirmwareIsOutdated(*version)) {
    return CheckOutcome::kNoOutdatedDevice;
  }
  // In loader mode the manufacturing loader goes out in one request, which the update refuses to
  // send through an adapter that takes less.
  if (probe[kProbeLoaderModeByte] == 0) {
    // Without parameters for the family no hindrance is recorded, and the update is still offered.
    if (const FamilyParameters* parameters = FamilyParametersFor(family)) {
      if (const std::optional<std::uint32_t> limit =
              LimitRefusing(device, parameters->loader_size)) {
        UpdateResult hindrance = RefusedAt(UpdateStep::kAdapterLimit, family);
        hindrance.loader_mode = true;
        hindrance.adapter_limit = *limit;
        check_report_.update_hindrance = hindrance;
      }
    }
  }
  return CheckOutcome::kUpdateAvailable;
}

bool MainWindowFlow::BlockLeftByCutUpdate(const Device& device,
                                          std::span<const std::uint8_t> block) {
  // A fully erased block counts as cut. A block with only an erased page counts as cut only when a
  // kept copy for this path matches it as cut short, and without a backup store it never does.
  if (IsErasedBlock(block)) return true;
  if (configuration_backup_ == nullptr || !HasErasedPage(block)) return false;
  const std::vector<KeptBlock> copies =
      configuration_backup_->ListBlocks(kFamilyKtb716, device.path);
  return CopyCutShortAs(block, copies) != nullptr;
}

bool MainWindowFlow::PowerAllowsUpdate() {
  // Without a power source to read, the update is always allowed.
  if (power_ == nullptr) return true;
  const PowerStatus status = power_->Read();
  if (!BatteryTooLowForUpdate(status)) return true;
  update_outcome_ = UpdateOutcome::kLowBattery;
  // The refusal is stored as the update's result with the battery level. The status stays enabled,
  // so the user can click again later.
  update_result_ = RefusedAt(UpdateStep::kPower, ChipFamilyOf(ChipFamily));
  update_result_.battery_percent = status.battery_percent;
  controls_.ShowWarningBox(LowBatteryMessage(status), kWindowCaption);
  return false;
}

void MainWindowFlow::StatusTextClicked() {
  if (!status_enabled_) return;
  if (!PowerAllowsUpdate()) return;
  // Disabled before the update runs, so a click during its pumping finds the label off; it stays
  // off after the result is shown.
  status_enabled_ = false;
  controls_.SetStatusEnabled(false);
  RunUpdate();
}

void MainWindowFlow::RunUpdate() {
  ConfigurationBlockChoices choices;
  choices.backup = configuration_backup_;
  RunUpdateWith(ChipFamily, choices, UpdateKind::kUpdate);
}

void MainWindowFlow::RestoreConfiguration(const ConfigurationBlock& block,
                                          std::string_view source) {
  // Only with exactly one listed device, whose path is the selected slot's.
  if (listed_.size() != 1) return;
  if (!PowerAllowsUpdate()) return;
  ConfigurationBlockChoices choices;
  choices.backup = configuration_backup_;
  choices.replacement = block;
  // The scan's last identification may be another path's, one that was not listed.
  RunUpdateWith(listed_.front().identification, choices, UpdateKind::kRestore, source);
}

void MainWindowFlow::RunUpdateWith(std::uint16_t chip_family,
                                   const ConfigurationBlockChoices& choices, UpdateKind kind,
                                   std::string_view restored_from) {
  UpdateFacts facts;
  facts.kind = kind;
  facts.started = std::chrono::system_clock::now();
  const auto start = std::chrono::steady_clock::now();
  // The history names the copy of the configuration block that the update keeps: a new name.
  const std::string copy_before = choices.backup != nullptr ? choices.backup->LastKept() : "";
  facts.device.identification = chip_family;
  controls_.WriteDebugLine(kUpdateButtonDebugLine);
  // While UpdateBusy is 1 MainWindowEvents holds back rescans; it is cleared only at the end of
  // this method.
  UpdateBusy = 1;
  const Device device{transport_, DeviceTable[kSelectedSlot].Path};
  controls_.PumpMessages();

  controls_.SetImageVisible(Image::kAnimation, false);
  controls_.SetImageVisible(Image::kResult, false);
  ShowStatus(kUpdatingText, false);
  controls_.SetProgressBarVisible(true);
  controls_.PumpMessages();

  update_messages_.clear();
  ControlsProgress progress(controls_, update_messages_, interruption_guard_);
  update_result_ = update_firmware_
                       ? update_firmware_(progress, device, chip_family, clock_, choices)
                       : RefusedAt(UpdateStep::kNotRun, ChipFamilyOf(chip_family));
  const bool updated = update_result_.complete();
  facts.duration = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  if (choices.backup != nullptr && choices.backup->LastKept() != copy_before) {
    facts.configuration_copy = choices.backup->LastKept();
  }
  // The update is recorded before the result is shown, so the box can include the record's
  // problems and, on failure, the report just written.
  std::vector<std::string> record_problems = RecordUpdate(std::move(facts), restored_from);

  controls_.LoadPicture(Image::kResult, updated ? Picture::kGood : Picture::kCross);
  controls_.SetProgressBarVisible(false);
  controls_.SetImageVisible(Image::kAnimation, false);
  controls_.SetImageVisible(Image::kResult, true);
  ShowStatus(updated ? kUpdateCompleteText : kUpdateFailText, false);
  controls_.PumpMessages();
  // Why it failed comes first, then what else the update did.
  std::vector<std::string> box;
  // Only the window front end gets the failure explanation; other front ends see the update's
  // messages and the record's problems alone.
  if (front_end_ == FrontEnd::kWindow) {
    const std::string explanation = ExplainUpdate(update_result_, FrontEnd::kWindow).Text();
    if (!explanation.empty()) box.push_back(explanation);
  }
  box.insert(box.end(), update_messages_.begin(), update_messages_.end());
  box.insert(box.end(), record_problems.begin(), record_problems.end());
  // Where to turn next: the report just written and who takes it.
  if (!updated && front_end_ == FrontEnd::kWindow && history_ != nullptr) {
    box.push_back(ReportParagraph());
  }
  if (!box.empty()) {
    std::string text;
    for (const std::string& message : box) {
      // Paragraphs are separated by one blank line.
      if (!text.empty()) text += "\n\n";
      text += message;
    }
    controls_.ShowWarningBox(text, kWindowCaption);
  }
  update_outcome_ = updated ? UpdateOutcome::kComplete : UpdateOutcome::kFailed;
  UpdateBusy = 0;
}

std::vector<std::string> MainWindowFlow::RecordUpdate(UpdateFacts facts,
                                                      std::string_view restored_from) {
  if (history_ == nullptr) return {};
  HistoryDevice& device = facts.device;
  // Vendor, product and revision come from the listed entry with the selected path, split at 8
  // characters. A 5-character name gives a 5-character vendor and an empty product; with no
  // matching entry the fields keep their defaults.
  device.path = DeviceTable[kSelectedSlot].Path;
  device.bus_label = BusLabelFor(device.path);
  for (const ListedDevice& listed : listed_) {
    if (listed.path != device.path) continue;
    device.vendor = listed.name.substr(0, std::min<std::size_t>(listed.name.size(), 8));
    device.product = listed.name.size() > 8 ? listed.name.substr(8) : std::string();
    device.revision = listed.revision;
    break;
  }
  // Only an update records the version found by the check; a restore records none.
  if (facts.kind == UpdateKind::kUpdate) facts.firmware_before = check_report_.firmware_version;
  facts.version_offered = OfferedVersionFor(ChipFamilyOf(device.identification));
  facts.restored_from = restored_from;
  // The record carries every request since the last scan, as recorder_ wrote them into
  // conversation_.
  return history_->Record(std::move(facts), update_result_, conversation_.str());
}

std::string MainWindowFlow::ReportParagraph() {
  std::string error;
  // WriteReport gives no path when writing fails and fills `error` instead, which is shown in the
  // paragraph.
  const std::optional<std::string> report = history_->WriteReport(listed_, error);
  const std::string contact =
      std::string(kSupportTelephoneText) + ", " + std::string(kSupportTicketText) + ".";
  if (!report) {
    return std::string(kReportNotWrittenIntro) + error + ". " + std::string(kTechnicalSupportText) +
           ": " + contact;
  }
  return std::string(kReportWrittenIntro) + *report + std::string(kReportWrittenOutro) + contact;
}

}  // namespace corvane
