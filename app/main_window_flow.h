#pragma once

// The main window's state and flow, without a window: the device scan, the update check and the
// update action. A front end (the Win32 window, the Qt window, the command-line tool) owns one
// MainWindowFlow, implements WindowControls for it and calls its event handlers; everything the
// user sees goes through those controls.
//
// Every request reaches the device through the transport given here, so the same flow runs against
// the machine's disks, the simulated bridge or a replayed trace.
//
// The design this follows names the window TForm1 and its parts after a toolkit's controls; here
// they carry plain names: Scan is btn_RefreshClick, StatusTextClicked is lblStaustClick,
// RunUpdate is btn_updClick; the status text is lblStaust, the pictures Image1 (background),
// Image2 (busy animation) and Image3 (result), the device list cbb_DeviceList. FormCreate,
// WMDeviceChange, WMTimer and the animation thread TMyThread live in MainWindowEvents
// (app/main_window_events.h).

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/power_source.h"
#include "app/update_failure.h"
#include "app/update_history.h"
#include "app/window_controls.h"
#include "device/clock.h"
#include "device/device.h"
#include "device/device_access.h"
#include "device/discovery_os.h"
#include "device/trace_recorder.h"
#include "update/flash_programming.h"

namespace corvane {

// The window keeps this many listed devices; a scan that would list more shows the warning box.
inline constexpr std::size_t kDeviceTableSlots = 128;

struct DeviceSlot {
  std::string Path;          // lower case
  std::string DriveLetters;  // upper-case letters of the drives on the device, as discovery gives
};

// A device the last scan listed: what its list entry was made of.
struct ListedDevice {
  std::string path;                  // lower case, as in the device's DeviceTable slot
  std::string bus_label;             // kBusLabel1394, kBusLabelUasp or kBusLabelUsb
  std::string name;                  // vendor and product identification as the device gave them
  std::uint16_t identification = 0;  // IdentifyChip's result: family low, revision high
  std::string drive_letters;
  std::string revision;  // product revision level (INQUIRY bytes 32 to 35)
};

using FirmwareVersion = std::array<std::uint8_t, 4>;

enum class CheckOutcome {
  kNotRun,    // no check has run since the last scan (no device, or several)
  kUpToDate,  // family 19 only
  kUpdateAvailable,
  kNoOutdatedDevice,  // family 22 only
  kNotSupported,
};

enum class ScanOutcome { kNotRun, kNoDevice, kSeveralDevices, kChecked };

enum class UpdateOutcome {
  kNotRun,
  kComplete,
  kFailed,
  // Nothing started: the computer runs on a battery too low for an update (the offer stays).
  kLowBattery,
};

// What the last check found, for front ends that report more than the window shows.
struct CheckReport {
  CheckOutcome outcome = CheckOutcome::kNotRun;
  // Bytes 12 to 15 of the probe response, when the probe answered with its signature.
  std::optional<FirmwareVersion> firmware_version;
  // What would stop the offered update on this computer before it wrote anything (the adapter
  // limit of a bridge in loader mode), as the update would report it; nullopt when nothing known
  // does.
  std::optional<UpdateResult> update_hindrance;
};

// The firmware version that a bridge of `family` reports once it runs the firmware this program
// carries, as its offer names it ("0212", "02.14"); nullopt for a family without firmware here.
std::optional<FirmwareVersion> CarriedFirmwareVersion(std::uint8_t family);
// What the check says of a hindrance: why, and what to do before the update.
std::string UpdateHindranceText(const UpdateResult& hindrance);

// The update procedure: UpdateFirmware (update/flash_programming.h), or a stand-in in tests.
using FirmwareUpdater = std::function<UpdateResult(UpdateProgress& window, const Device& device,
                                                   std::uint16_t chip_family, Clock& clock,
                                                   const ConfigurationBlockChoices& choices)>;

// Pure rules of the check and the scan.

// "a" to "z" become capitals; every other byte is left alone. Converts in place.
void UpperCaseAscii(std::span<char> text);
// The bus label for a lower-cased device path: "sbp2" wins over "scsi", everything else is USB.
std::string_view BusLabelFor(std::string_view path);
// The 24 characters of vendor and product identification (INQUIRY bytes 8 to 31) as they stand,
// trailing blanks kept; a zero byte ends the name early. An answer shorter than 32 bytes gives
// what it holds of them.
std::string DeviceNameFrom(std::span<const std::uint8_t> inquiry);
// The product revision level (INQUIRY bytes 32 to 35), trailing blanks dropped, anything
// unprintable as '?'; empty when the answer is shorter.
std::string RevisionFrom(std::span<const std::uint8_t> inquiry);
// True when the device name, upper-cased, contains "LUMA" or "PRO".
bool IsCorvaneEnclosureName(std::string_view device_name);
// Family 19: 0, 1 or 2, 1, 4 to 255 is the current firmware; anything else is outdated.
bool Ktb704FirmwareIsCurrent(const FirmwareVersion& version);
// Family 22: a third number of 0 marks the older firmware.
bool Ktb716FirmwareIsOutdated(const FirmwareVersion& version);
// The firmware version in a probe response: bytes 12 to 15, when the response carries the
// probe signature.
std::optional<FirmwareVersion> FirmwareVersionFromProbe(std::span<const std::uint8_t> probe);
// The status text of a scan that reached no device while `problems` name devices this program
// may not send commands to: the first device and its missing right (or that another program holds
// it), and how many more there are (kNoSupportedDeviceText when there are none).
std::string NoRightsText(std::span<const AccessProblem> problems);
// Asks the bridge for its probe response and returns its firmware version (nullopt when the probe
// fails or is not signed). One BridgeProbe request.
std::optional<FirmwareVersion> ReadFirmwareVersion(const Device& device);

class MainWindowFlow {
 public:
  // Every argument must outlive the flow.
  MainWindowFlow(WindowControls& controls, ScsiTransport& transport, DiscoveryOs& os, Clock& clock,
                 FirmwareUpdater update_firmware);

  // The scan: lists the devices behind a supported bridge and shows no device, several devices,
  // or the check's outcome for the one device. With no device found it asks the rights check (when
  // there is one) and, when this program may not reach some device behind a bridge, says which
  // and what right it lacks (NoRightsText) instead of finding no supported device. The check runs
  // for the one listed device, or, when none was listed, for the one path that discovery returned;
  // two or more paths of which none was listed are several devices too: nothing tells which of them
  // the update would reach.
  void Scan();
  // The scan's first half without its outcome: shows "Looking for Corvane adaptor", asks
  // discovery, identifies and lists every device. Returns the listed count. With no path found it
  // leaves the device list and DeviceTable as they were.
  std::size_t ScanForDevices();
  // The check of the device in slot 0 (see CheckOutcome). Does nothing when DeviceCount is 0.
  // Its outcome is shown once, after its last message pumping.
  void CheckForUpdate();
  // The click on the status label: runs the update only while the label offers it (is enabled)
  // and the power supply allows it (PowerAllowsUpdate).
  void StatusTextClicked();
  // True when the power supply lets an update start (none given: always). Otherwise nothing
  // starts: it says why in the warning box, leaves the window as it is (an offer stays an offer),
  // and makes kLowBattery the update's outcome.
  bool PowerAllowsUpdate();
  // The update action itself, for the device in slot 0 with the last identification.
  void RunUpdate();
  // The update action with `block` written back as the KTB716's configuration block in place of
  // the device's own: a kept copy restored, for the one device that the last scan listed. Shows
  // "Update complete" or "Update Fail" as the update does; starts nothing where the power supply
  // does not allow it (PowerAllowsUpdate). `source` names the copy for the update history.
  void RestoreConfiguration(const ConfigurationBlock& block, std::string_view source = {});

  // The rights check that a scan which found no device asks; none (the default): such a scan
  // only says that it found no supported device. Must outlive the flow's scans.
  void set_pass_through_access(PassThroughAccess* access) { access_ = access; }

  // Where every update keeps a KTB716's own configuration block before it writes anything; none
  // (the default): no copy is kept. Must outlive the flow's updates.
  void set_configuration_backup(ConfigurationBackup* backup) { configuration_backup_ = backup; }

  // What every update holds while it writes (update/interruption_guard.h); none (the default):
  // nothing. Must outlive the flow's updates.
  void set_interruption_guard(InterruptionGuard* guard) { interruption_guard_ = guard; }

  // The power supply that an update asks before it starts; none (the default): every update
  // starts. Must outlive the flow's updates.
  void set_power_source(PowerSource* power) { power_ = power; }

  // Where every update and restore is recorded, with its conversation with the device: every
  // request from the start of the last scan to the end of the update, as `--trace` would have
  // written it, so that `--replay` runs it again. A window's flow (FrontEnd::kWindow) also has it
  // write a support report after "Update Fail" and names the report in the warning box. None (the
  // default): nothing is recorded. Must outlive the flow's updates.
  void set_update_history(UpdateHistory* history) { history_ = history; }
  // The transport that the flow's own requests go through: a front end that asks the device
  // something of its own during an update (the version before a restore) asks it here, so that the
  // conversation the history keeps replays to the same result.
  ScsiTransport& transport() { return transport_; }

  // Who explains a failed update: the window (the default) puts the reason, what was written and
  // the advice into the warning box after "Update Fail"; a front end that explains it in its own
  // lines (corvane-fw) gets only the update's other messages there, and reads update_result().
  void set_front_end(FrontEnd front_end) { front_end_ = front_end; }
  FrontEnd front_end() const { return front_end_; }

  // The window's state.
  std::array<DeviceSlot, kDeviceTableSlots> DeviceTable;
  int DeviceCount = 0;
  std::uint16_t ChipFamily = 0;
  std::uint32_t FlashType = 0;
  // 1 while an update runs: a front end starts no scan then.
  int UpdateBusy = 0;

  // What the front ends read besides the controls.
  const std::vector<ListedDevice>& listed_devices() const { return listed_; }
  ScanOutcome scan_outcome() const { return scan_outcome_; }
  // After a scan that found no device: the devices behind a bridge that this program may not
  // send commands to (empty without a rights check, or when every one could be reached).
  const std::vector<AccessProblem>& access_problems() const { return access_problems_; }
  const CheckReport& check_report() const { return check_report_; }
  UpdateOutcome update_outcome() const { return update_outcome_; }
  // How the last update ended, as data (kNotRun until one ran; kPower when the battery kept it
  // from starting).
  const UpdateResult& update_result() const { return update_result_; }
  // What the last update told the user beside its result (shown in a warning box after it).
  const std::vector<std::string>& update_messages() const { return update_messages_; }
  // What the last scan told the user in warning boxes about devices it could not identify.
  const std::vector<std::string>& scan_messages() const { return scan_messages_; }
  const std::string& status_text() const { return status_text_; }
  bool status_enabled() const { return status_enabled_; }

 private:
  class ControlsProgress;
  class ControlsChipNotifier;

  // The list entry that the device list selects: always entry 0, since the list is never shown.
  static constexpr std::size_t kSelectedSlot = 0;

  void ShowStatus(std::string_view text, bool enabled);
  // Hides the busy animation and shows `picture` as the result.
  void ShowResultPicture(Picture picture);
  // No device: `text` is kNoSupportedDeviceText, or what rights are missing.
  void ShowNoDevice(std::string_view text);
  void ShowSeveralDevices();
  void ShowCheckOutcome(CheckOutcome outcome, std::uint8_t family);
  // Probes, reads the flash block and the name of a family 19 or 22 device and decides its
  // outcome by the version rules; kNotSupported when any of it failed. A KTB716 whose
  // configuration block an update cut off has left behind (BlockLeftByCutUpdate) is offered the
  // update whatever its version. Shows nothing.
  CheckOutcome CheckFirmware(const Device& device, std::uint8_t family);
  // True when a KTB716's configuration block `block` is erased, or is a kept copy written back
  // only in part (IsCutShortWriteOf): an update was cut off between its download and the end of
  // its write-back, and the next update writes a whole block again.
  bool BlockLeftByCutUpdate(const Device& device, std::span<const std::uint8_t> block);
  // The update action for the device in slot 0 as identified by `chip_family`; `restored_from`
  // names the copy that a restore writes back.
  void RunUpdateWith(std::uint16_t chip_family, const ConfigurationBlockChoices& choices,
                     UpdateKind kind, std::string_view restored_from = {});
  // What the history records of the update that has just ended; the problems to tell the user.
  std::vector<std::string> RecordUpdate(UpdateFacts facts, std::string_view restored_from);
  // After "Update Fail" in a window: the paragraph of the warning box that names the report.
  std::string ReportParagraph();

  WindowControls& controls_;
  // Every request goes through the recorder: from the start of each scan it keeps the
  // conversation that the update history records.
  std::ostringstream conversation_;
  TraceRecorder recorder_;
  ScsiTransport& transport_;
  DiscoveryOs& os_;
  Clock& clock_;
  FirmwareUpdater update_firmware_;
  ConfigurationBackup* configuration_backup_ = nullptr;
  PassThroughAccess* access_ = nullptr;
  InterruptionGuard* interruption_guard_ = nullptr;
  PowerSource* power_ = nullptr;
  UpdateHistory* history_ = nullptr;

  std::vector<ListedDevice> listed_;
  std::vector<AccessProblem> access_problems_;
  ScanOutcome scan_outcome_ = ScanOutcome::kNotRun;
  CheckReport check_report_;
  UpdateOutcome update_outcome_ = UpdateOutcome::kNotRun;
  UpdateResult update_result_;
  FrontEnd front_end_ = FrontEnd::kWindow;
  std::vector<std::string> update_messages_;
  std::vector<std::string> scan_messages_;
  std::string status_text_;
  bool status_enabled_ = false;
};

}  // namespace corvane
