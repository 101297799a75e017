#include "app/cli/commands.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>

#include "app/cli/cli_controls.h"
#include "app/cli/exit_codes.h"
#include "app/cli/report.h"
#include "app/configuration_backup_file.h"
#include "app/device_json.h"
#include "app/state_files.h"
#include "app/support_report.h"
#include "app/update_history.h"
#include "app/window_texts.h"
#include "device/chip_identification.h"
#include "device/device_access.h"
#include "device/listed_paths_discovery_os.h"
#include "device/trace_recorder.h"
#include "device/trace_replayer.h"
#include "device/user_files.h"
#include "sim/paced_transport.h"
#include "sim/scenarios.h"
#include "sim/simulated_transport.h"
#include "update/configuration_backup.h"
#include "update/sample_firmware_guard.h"

namespace corvane::cli {
namespace {

constexpr std::string_view kProgramName = "corvane-fw";

// True when both names reach the same file, through a symbolic link or a hard link too.
bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code error;
  return std::filesystem::equivalent(a, b, error);
}

// Where the requests go and where the devices are listed from, for one run.
class DeviceSession {
 public:
  // False, with the reason in `error`, when the session cannot be set up.
  bool Open(const CliOptions& options, const MachineDevices& machine, std::string& error) {
    if (!options.replay_file.empty()) {
      std::string refusal;
      const std::optional<std::string> text =
          ReadUserFile(options.replay_file, kMaxTraceFileSize, refusal);
      if (!text) {
        error = options.replay_file + " " + refusal;
        return false;
      }
      replayer_ = TraceReplayer::FromText(*text, error);
      if (!replayer_) {
        error = options.replay_file + ", " + error;
        return false;
      }
      os_ = std::make_unique<ListedPathsDiscoveryOs>(replayer_->paths());
      base_ = replayer_.get();
      clock_ = &immediate_clock_;
    } else if (!options.scenarios.empty()) {
      if (const auto too_many = sim::TooManySimulatedEnclosures(options.scenarios.size())) {
        error = "--simulate names " + *too_many;
        usage_error_ = true;
        return false;
      }
      simulated_ = std::make_unique<sim::SimulatedTransport>(immediate_clock_);
      for (std::size_t i = 0; i < options.scenarios.size(); ++i) {
        const sim::Scenario* scenario = sim::FindScenario(options.scenarios[i]);
        if (scenario == nullptr) {
          error = "no scenario is called " + options.scenarios[i];
          return false;
        }
        scenario->attach(*simulated_, sim::SimulatedEnclosurePath(i));
      }
      os_ = std::make_unique<ListedPathsDiscoveryOs>(simulated_->paths());
      base_ = simulated_.get();
      clock_ = &immediate_clock_;
      if (options.simulated_pace_ms > 0) {
        paced_ = std::make_unique<sim::PacedTransport>(*simulated_, system_clock_,
                                                       options.simulated_pace_ms);
        base_ = paced_.get();
      }
    } else {
      os_transport_ = machine.transport();
      os_ = machine.os();
      base_ = os_transport_.get();
      clock_ = &system_clock_;
      uses_machine_ = true;
    }
    if (!options.trace_file.empty()) {
      // One trace per run, in a new file: an older trace in it would be replayed before this
      // run's. It replaces what the name held, so it must not be a file this run reads.
      const std::pair<const std::string*, const char*> read_files[] = {
          {&options.replay_file, "the recording given to --replay"},
          {options.command == "restore-config" ? &options.backup_file : nullptr,
           "the configuration backup given to restore-config"}};
      for (const auto& [read_file, what] : read_files) {
        if (read_file != nullptr && !read_file->empty() &&
            SameFile(*read_file, options.trace_file)) {
          error = "--trace " + options.trace_file + " is " + what +
                  "; recording into it would destroy it";
          usage_error_ = true;
          return false;
        }
      }
      std::string reason;
      std::unique_ptr<NewUserFile> file = NewUserFile::Create(options.trace_file, reason);
      if (!file) {
        error = "cannot write the trace file " + options.trace_file + ": it " + reason;
        return false;
      }
      trace_buffer_ = std::make_unique<UserFileStreamBuffer>(std::move(file));
      trace_stream_ = std::make_unique<std::ostream>(trace_buffer_.get());
      recorder_ = std::make_unique<TraceRecorder>(*base_, *trace_stream_);
      base_ = recorder_.get();
    }
    guard_ = std::make_unique<SampleFirmwareGuard>(*base_);
    return true;
  }

  ScsiTransport& transport() { return *guard_; }
  DiscoveryOs& os() { return *os_; }
  Clock& clock() { return *clock_; }
  bool uses_machine() const { return uses_machine_; }
  // The session was refused for how it was asked for, not for what it found.
  bool usage_error() const { return usage_error_; }
  const TraceReplayer* replayer() const { return replayer_.get(); }
  bool trace_failed() const { return recorder_ && !recorder_->ok(); }

 private:
  ImmediateClock immediate_clock_;
  SystemClock system_clock_;
  Clock* clock_ = nullptr;
  std::unique_ptr<TraceReplayer> replayer_;
  std::unique_ptr<sim::SimulatedTransport> simulated_;
  std::unique_ptr<sim::PacedTransport> paced_;
  std::unique_ptr<ScsiTransport> os_transport_;
  std::unique_ptr<DiscoveryOs> os_;
  std::unique_ptr<UserFileStreamBuffer> trace_buffer_;
  std::unique_ptr<std::ostream> trace_stream_;
  std::unique_ptr<TraceRecorder> recorder_;
  std::unique_ptr<SampleFirmwareGuard> guard_;
  ScsiTransport* base_ = nullptr;
  bool uses_machine_ = false;
  bool usage_error_ = false;
};

// A stream that takes everything and keeps nothing: the text lines of a run whose standard output
// holds only its JSON document.
class NullStream final : public std::ostream {
 public:
  NullStream() : std::ostream(&buffer_) {}

 private:
  class Discard final : public std::streambuf {
   protected:
    int overflow(int c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
  };
  Discard buffer_;
};

// Passes the copies of configuration blocks on to the folder that keeps them, and says where each
// one lies as soon as it is kept: an update cut off later must not take that with it.
class AnnouncingBackup final : public ConfigurationBackup {
 public:
  AnnouncingBackup(FileConfigurationBackup& inner, std::ostream& out) : inner_(inner), out_(out) {}

  std::optional<std::string> Keep(const ConfigurationSnapshot& snapshot,
                                  std::string& error) override {
    std::optional<std::string> kept = inner_.Keep(snapshot, error);
    if (kept) {
      out_ << kBackupSavedIntro << PrintableText(*kept) << '\n';
      out_.flush();
    }
    return kept;
  }
  std::vector<KeptCopy> List(std::uint8_t family, std::string_view device_path) override {
    return inner_.List(family, device_path);
  }
  std::string LastKept() const override { return inner_.LastKept(); }
  std::vector<KeptBlock> ListBlocks(std::uint8_t family, std::string_view device_path) override {
    return inner_.ListBlocks(family, device_path);
  }

 private:
  FileConfigurationBackup& inner_;
  std::ostream& out_;
};

// Update and restore-config print only their document on standard output with --json.
bool PrintsOnlyJson(const CliOptions& options) {
  return options.json && (options.command == "update" || options.command == "restore-config");
}

class Command {
 public:
  Command(const CliOptions& options, CliIo& io, const FirmwareUpdater& update_firmware,
          const std::filesystem::path& backup_folder, const CliSystem& system,
          const MachineDevices& machine)
      : options_(options),
        machine_(machine),
        io_(io),
        text_(PrintsOnlyJson(options) ? null_stream_ : io.out),
        controls_(text_, io.err, io.out_is_terminal && !PrintsOnlyJson(options), options.verbose),
        update_firmware_(update_firmware),
        backup_(backup_folder),
        announcing_backup_(backup_, text_),
        history_(backup_folder),
        system_(system) {}

  int Run() {
    // The history is read from the state folder alone: no device is asked.
    if (options_.command == "history") return History();
    std::string error;
    if (PrintsOnlyJson(options_) && !options_.yes) {
      return UsageFailure("--json needs --yes with " + options_.command +
                          ": there is no terminal to confirm on while standard output holds the "
                          "document");
    }
    if (!session_.Open(options_, machine_, error)) {
      if (!session_.usage_error()) return Fail(error);
      return UsageFailure(PrintableLines(error));
    }
    // A supply that is not understood is a usage error, told before any device is asked.
    if (!SetUpPower(error)) return UsageFailure(PrintableLines(error));
    // A report lists what it can reach; the devices it cannot reach do not keep it from the
    // history.
    if (session_.uses_machine() && options_.command != "report") {
      if (const int code = CheckAccess(); code != kExitDone) return code;
    }
    flow_.emplace(controls_, session_.transport(), session_.os(), session_.clock(),
                  update_firmware_);
    // A replay reaches no enclosure: its blocks are no copies of the user's own.
    if (session_.replayer() != nullptr) {
      flow_->set_configuration_backup(&no_backup_);
    } else {
      flow_->set_configuration_backup(&announcing_backup_);
    }
    flow_->set_update_history(&history_);
    flow_->set_power_source(power_.get());
    flow_->set_interruption_guard(system_.interruption_guard);
    // Why an update failed goes to standard error in lines of its own, not into the box.
    flow_->set_front_end(FrontEnd::kCommandLine);
    if (options_.command == "list") return List();
    if (options_.command == "check") return Check();
    if (options_.command == "restore-config") return Restore();
    if (options_.command == "report") return Report();
    return Update();
  }

 private:
  // The power supply that an update asks: the machine's own for its devices; for a simulated or
  // replayed run what --simulate-power names, or none (unknown: the update goes on). False, with
  // the reason, when the supply is named for the machine's devices or is not understood.
  bool SetUpPower(std::string& error) {
    if (session_.uses_machine()) {
      if (!options_.simulated_power.empty()) {
        error =
            "--simulate-power takes effect only with --simulate or --replay; an update of the "
            "machine's devices asks the machine's own power supply";
        return false;
      }
      if (system_.make_power_source) power_ = system_.make_power_source();
      return true;
    }
    if (options_.simulated_power.empty()) return true;
    const std::optional<PowerStatus> status = ParseSimulatedPower(options_.simulated_power);
    if (!status) {
      error = "--simulate-power " + options_.simulated_power + ": give " +
              std::string(kSimulatedPowerForms);
      return false;
    }
    power_ = std::make_unique<FixedPowerSource>(*status);
    return true;
  }

  // A failure: the message on standard error and, where JSON is asked for, as the one document.
  int Fail(std::string_view message, int code = kExitFailed) {
    io_.err << kProgramName << ": " << PrintableLines(message) << '\n';
    if (options_.json) io_.out << JsonText(ErrorJson(message)) << '\n';
    return code;
  }

  // A command that cannot run as it was asked for.
  int UsageFailure(std::string_view message) {
    io_.err << kProgramName << ": " << message << '\n';
    if (options_.json) io_.out << JsonText(UsageJson(message)) << '\n';
    return kExitUsage;
  }

  // A replay that left the recording makes whatever the run found meaningless.
  std::optional<std::string> ReplayDivergence() const {
    const TraceReplayer* replayer = session_.replayer();
    if (replayer == nullptr || !replayer->diverged()) return std::nullopt;
    return "the replay differs from the recording at " + replayer->divergence();
  }
  // A replay that ends with recorded requests unused did not do what the recording did (two
  // updates recorded, one replayed): it is no success.
  std::optional<std::string> ReplayLeftover() const {
    const TraceReplayer* replayer = session_.replayer();
    if (replayer == nullptr || replayer->remaining() == 0) return std::nullopt;
    return "the replay ended with " + std::to_string(replayer->remaining()) + " of its " +
           std::to_string(replayer->size()) +
           " recorded requests unused: this run did less than the recording holds";
  }
  std::optional<std::string> TraceFailure() const {
    if (!session_.trace_failed()) return std::nullopt;
    return "cannot write the trace file " + options_.trace_file;
  }

  // What makes a run's findings meaningless so far; `finished` adds what only a finished run can
  // be judged by (the recording used to its end).
  std::optional<int> SessionFailure(bool finished) {
    if (auto divergence = ReplayDivergence()) return Fail(*divergence);
    if (auto trace = TraceFailure()) return Fail(*trace);
    if (finished) {
      if (auto leftover = ReplayLeftover()) return Fail(*leftover);
    }
    return std::nullopt;
  }

  // Devices this process cannot reach, for lack of rights or because another program holds them:
  // named, instead of a scan that would only say it found nothing.
  int CheckAccess() {
    if (!access_) access_ = machine_.access();
    const std::vector<AccessProblem> problems =
        FindUnreachableCandidates(session_.os(), *access_, /*allow_1394=*/true);
    if (problems.empty()) return kExitDone;
    for (const std::string& line : AccessProblemLines(problems, options_.command_line)) {
      io_.err << kProgramName << ": " << PrintableText(line) << '\n';
    }
    if (options_.json) {
      io_.out << JsonText(AccessJson(problems, AccessHint(problems, options_.command_line)))
              << '\n';
    }
    return AnyLacksRights(problems) ? kExitNoRights : kExitDeviceBusy;
  }

  // A device that another program took for itself between the rights check and the scan is
  // skipped by the scan as if it were not there; asked again, the check names it.
  std::optional<int> UnreachableAfterAnEmptyScan() {
    if (!session_.uses_machine() || flow_->DeviceCount != 0) return std::nullopt;
    if (const int code = CheckAccess(); code != kExitDone) return code;
    return std::nullopt;
  }

  int List() {
    flow_->ScanForDevices();
    if (auto code = UnreachableAfterAnEmptyScan()) return *code;
    std::vector<std::optional<FirmwareVersion>> versions;
    for (const ListedDevice& device : flow_->listed_devices()) {
      versions.push_back(ReadFirmwareVersion(Device{session_.transport(), device.path}));
    }
    if (auto failure = SessionFailure(/*finished=*/true)) return *failure;
    if (options_.json) {
      io_.out << JsonText(ListJson(flow_->listed_devices(), versions)) << '\n';
      return kExitDone;
    }
    if (flow_->listed_devices().empty()) io_.out << kNoSupportedDeviceText << '\n';
    for (std::size_t i = 0; i < flow_->listed_devices().size(); ++i) {
      io_.out << DeviceText(flow_->listed_devices()[i], versions[i], /*version_asked=*/true);
    }
    return kExitDone;
  }

  int Check() {
    flow_->Scan();
    if (auto code = UnreachableAfterAnEmptyScan()) return *code;
    if (auto failure = SessionFailure(/*finished=*/true)) return *failure;
    if (options_.json) {
      io_.out << JsonText(CheckJson(*flow_, controls_.result_picture())) << '\n';
    } else {
      PrintCheck();
      // The window's offer says "Click here"; a terminal says what to type.
      if (flow_->status_enabled() && io_.out_is_terminal) {
        io_.out << "Run " << CommandLineWith(options_.command_line, "check", "update")
                << " to install it.\n";
      }
    }
    return CheckExitCode();
  }

  void PrintCheck() {
    const std::optional<FirmwareVersion>& version = flow_->check_report().firmware_version;
    const bool checked = flow_->scan_outcome() == ScanOutcome::kChecked;
    for (const ListedDevice& device : flow_->listed_devices()) {
      text_ << DeviceText(device, checked ? version : std::nullopt, /*version_asked=*/checked);
    }
    text_ << PrintableLines(flow_->status_text()) << '\n';
  }

  int CheckExitCode() const {
    if (flow_->scan_outcome() == ScanOutcome::kSeveralDevices) return kExitSeveralDevices;
    switch (flow_->check_report().outcome) {
      case CheckOutcome::kUpToDate:
      case CheckOutcome::kNoOutdatedDevice:
        return kExitDone;
      case CheckOutcome::kUpdateAvailable:
        return kExitUpdateAvailable;
      case CheckOutcome::kNotSupported:
      case CheckOutcome::kNotRun:
        break;
    }
    return kExitNoSupportedDevice;
  }

  // The device that the update or the restore reaches: the one listed, or, when the scan listed
  // none, the one path that discovery returned.
  std::string DeviceDescription() const {
    if (flow_->listed_devices().empty()) {
      return "the device at " + PrintableText(flow_->DeviceTable[0].Path);
    }
    return DeviceName(flow_->listed_devices().front());
  }
  const ListedDevice* UpdatedDevice() const {
    return flow_->listed_devices().empty() ? nullptr : &flow_->listed_devices().front();
  }

  // True when the user agrees to `question`; `code` is the exit code otherwise. Without a
  // terminal, `no_terminal` says why nothing happens.
  bool Confirmed(std::string_view question, std::string_view no_terminal, int& code) {
    if (options_.yes) return true;
    if (!io_.in_is_terminal) {
      code = UsageFailure(no_terminal);
      return false;
    }
    text_ << question;
    text_.flush();
    std::string answer;
    std::getline(io_.in, answer);
    if (answer == "y" || answer == "Y" || answer == "yes" || answer == "YES") return true;
    text_ << "Not updated.\n";
    code = kExitUpdateAvailable;
    return false;
  }

  int Update() {
    flow_->Scan();
    if (auto code = UnreachableAfterAnEmptyScan()) return *code;
    if (auto failure = SessionFailure(/*finished=*/!flow_->status_enabled())) return *failure;
    PrintCheck();
    const std::optional<FirmwareVersion> before = flow_->check_report().firmware_version;
    const std::optional<FirmwareVersion> after =
        CarriedFirmwareVersion(ChipFamilyOf(flow_->ChipFamily));
    if (!flow_->status_enabled()) {
      PrintDocument(std::string(OutcomeName(*flow_)), before, std::nullopt, nullptr);
      return CheckExitCode();
    }

    const std::string& path = flow_->DeviceTable[0].Path;
    if (!MayWriteFirmwareTo(Device{session_.transport(), path})) {
      return Refused(RefusedAt(UpdateStep::kSampleFirmware, ChipFamilyOf(flow_->ChipFamily)),
                     before, after);
    }
    if (FirmwareIsSample()) io_.err << kSampleFirmwareNotice << '\n';
    // Asked before the question too, so that nobody agrees to an update that cannot start.
    if (!flow_->PowerAllowsUpdate()) return FinishUpdate(before, after);
    int code = kExitDone;
    if (!Confirmed("Update the bridge firmware of " + DeviceDescription() + " from " +
                       VersionsText(before, after) +
                       "? Keep the enclosure connected until it is done. [y/N] ",
                   "an update is offered, but there is no terminal to confirm it on; run it "
                   "again with --yes to update without asking.",
                   code)) {
      return code;
    }

    text_ << kUpdatingText << '\n';
    flow_->StatusTextClicked();
    return FinishUpdate(before, after);
  }

  // The update document, where JSON is asked for.
  void PrintDocument(std::string outcome, const std::optional<FirmwareVersion>& before,
                     const std::optional<FirmwareVersion>& installed,
                     const corvane::UpdateResult* result, std::string error = {}) {
    if (!options_.json) return;
    UpdateReport report;
    report.command = options_.command;
    report.outcome = std::move(outcome);
    const bool update_shown = flow_->update_outcome() == UpdateOutcome::kComplete ||
                              flow_->update_outcome() == UpdateOutcome::kFailed;
    if (flow_->scan_outcome() != ScanOutcome::kNotRun || update_shown) {
      report.status = flow_->status_text();
    }
    report.picture = controls_.result_picture();
    report.device = UpdatedDevice();
    report.version_before = before;
    report.version_installed = installed;
    report.result = result;
    report.configuration_backup = backup_.last_kept();
    if (result != nullptr) report.messages = flow_->update_messages();
    report.error = std::move(error);
    io_.out << JsonText(UpdateJson(report)) << '\n';
  }

  // Why the update failed, whether anything was written and what to do now: one line each on
  // standard error, after a line that names the device and both versions.
  void PrintExplanation(const corvane::UpdateResult& result,
                        const std::optional<FirmwareVersion>& before,
                        const std::optional<FirmwareVersion>& after) {
    io_.err << kProgramName << ": " << DeviceDescription() << ": bridge firmware "
            << VersionsText(before, after) << " not installed.\n";
    const UpdateExplanation explanation = ExplainUpdate(result, FrontEnd::kCommandLine);
    for (const std::string* line :
         {&explanation.reason, &explanation.written, &explanation.advice}) {
      if (!line->empty()) io_.err << kProgramName << ": " << PrintableLines(*line) << '\n';
    }
  }

  // A refusal of corvane-fw's own before the update ran: said as the update would say it.
  int Refused(const corvane::UpdateResult& result, const std::optional<FirmwareVersion>& before,
              const std::optional<FirmwareVersion>& after) {
    PrintExplanation(result, before, after);
    PrintDocument(std::string(UpdateOutcomeName(result)), before, std::nullopt, &result);
    return UpdateExitCode(result);
  }

  // What the update action ended in, after a copy of the configuration block kept before it. The
  // result is said first: a trace that could not be written does not undo an update that the
  // bridge took, and the user must still reconnect the enclosure.
  int FinishUpdate(const std::optional<FirmwareVersion>& before,
                   const std::optional<FirmwareVersion>& after) {
    if (auto divergence = ReplayDivergence()) return Fail(*divergence);
    const corvane::UpdateResult& result = flow_->update_result();
    // The supply ran low: nothing started, and the box has said why.
    if (flow_->update_outcome() == UpdateOutcome::kLowBattery) {
      PrintDocument(std::string(UpdateOutcomeName(result)), before, std::nullopt, &result);
      return kExitLowBattery;
    }
    if (!backup_.last_kept().empty()) {
      text_ << kBackupSavedIntro << PrintableText(backup_.last_kept()) << '\n';
    }
    text_ << PrintableLines(flow_->status_text()) << '\n';
    if (result.complete()) {
      text_ << DeviceDescription() << ": bridge firmware " << VersionsText(before, after)
            << ", written and verified.\n";
      text_ << kReplugAdvice << '\n';
    } else {
      PrintExplanation(result, before, after);
      io_.err << kProgramName << ": " << kReportHint << '\n';
    }
    if (auto failure = SessionFailure(/*finished=*/true)) return *failure;
    PrintDocument(std::string(UpdateOutcomeName(result)), before,
                  result.complete() ? after : std::nullopt, &result);
    return UpdateExitCode(result);
  }

  int BadBackup(std::string_view reason) {
    const std::string error = PrintableText(options_.backup_file) + ": " + std::string(reason);
    io_.err << kProgramName << ": " << error << '\n';
    if (flow_) PrintDocument("bad_backup", std::nullopt, std::nullopt, nullptr, error);
    return kExitBadBackup;
  }

  // Writes a kept copy back into the one KTB716 attached, with the update's download, write-back,
  // read-back and verification.
  int Restore() {
    BackupFileProblem problem = BackupFileProblem::kNone;
    std::string unreadable;
    const std::optional<KeptConfiguration> kept =
        ReadConfigurationBackup(options_.backup_file, problem, &unreadable);
    if (!kept) {
      return BadBackup(problem == BackupFileProblem::kUnreadable && !unreadable.empty()
                           ? unreadable
                           : BackupFileProblemText(problem));
    }

    flow_->ScanForDevices();
    if (auto code = UnreachableAfterAnEmptyScan()) return *code;
    if (auto failure = SessionFailure(/*finished=*/false)) return *failure;
    const std::vector<ListedDevice>& listed = flow_->listed_devices();
    if (listed.size() > 1) {
      text_ << kSeveralDevicesText << '\n';
      PrintDocument("several_devices", std::nullopt, std::nullopt, nullptr);
      return kExitSeveralDevices;
    }
    if (listed.empty()) {
      text_ << kNoSupportedDeviceText << '\n';
      PrintDocument("no_device", std::nullopt, std::nullopt, nullptr);
      return kExitNoSupportedDevice;
    }
    const ListedDevice& device = listed.front();
    const std::optional<FirmwareVersion> before =
        ReadFirmwareVersion(Device{flow_->transport(), device.path});
    const std::optional<FirmwareVersion> after =
        CarriedFirmwareVersion(ChipFamilyOf(device.identification));
    text_ << DeviceText(device, before, /*version_asked=*/true);
    if (ChipFamilyOf(device.identification) != kFamilyKtb716) {
      io_.err << kProgramName << ": " << kRestoreNeedsKtb716Text << '\n';
      PrintDocument("not_supported", before, std::nullopt, nullptr,
                    std::string(kRestoreNeedsKtb716Text));
      return kExitNoSupportedDevice;
    }
    // A simulated bridge's block holds no enclosure's identity.
    if (IsSimulatedDevicePath(kept->device_path) && !IsSimulatedDevicePath(device.path)) {
      return BadBackup(kBackupFromSimulatedBridgeText);
    }
    if (!MayWriteFirmwareTo(Device{session_.transport(), device.path})) {
      return Refused(RefusedAt(UpdateStep::kSampleFirmware, kFamilyKtb716), before, after);
    }
    if (FirmwareIsSample()) io_.err << kSampleFirmwareNotice << '\n';
    if (!flow_->PowerAllowsUpdate()) return FinishUpdate(before, after);

    // What the copy says of itself is anyone's text.
    const std::string saved = PrintableText(kept->saved);
    const std::string kept_path = PrintableText(kept->device_path);
    const std::string origin = kept->identification.empty()
                                   ? kept_path
                                   : PrintableText(kept->identification) + " (" + kept_path + ")";
    text_ << kKeptCopyLabel << PrintableText(options_.backup_file) << '\n'
          << kKeptCopySavedLabel << saved << '\n'
          << kKeptCopyFromLabel << origin << '\n';
    int code = kExitDone;
    if (!Confirmed(std::string(kRestoreQuestionIntro) + saved + std::string(kRestoreQuestionFrom) +
                       origin + std::string(kRestoreQuestionInto) + DeviceDescription() +
                       std::string(kRestoreQuestionOutro),
                   kRestoreNeedsConfirmationText, code)) {
      return code;
    }

    text_ << kUpdatingText << '\n';
    std::error_code ignored;
    const std::filesystem::path source = std::filesystem::absolute(options_.backup_file, ignored);
    flow_->RestoreConfiguration(kept->block,
                                source.empty() ? options_.backup_file : PathText(source));
    return FinishUpdate(before, after);
  }

  // The entries of the update history, newest first; a damaged line is skipped with a warning.
  int History() {
    std::vector<std::string> warnings;
    const std::vector<nlohmann::ordered_json> entries = history_.Entries(warnings);
    for (const std::string& warning : warnings) {
      io_.err << kProgramName << ": warning: " << warning << '\n';
    }
    if (options_.json) {
      nlohmann::ordered_json document{{"format", kJsonFormat},
                                      {"file", PathText(history_.file())},
                                      {"entries", entries},
                                      {"warnings", warnings}};
      io_.out << JsonText(document) << '\n';
      return kExitDone;
    }
    if (entries.empty()) io_.out << kNoHistoryText << PathText(history_.file()) << ")\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (i > 0) io_.out << '\n';
      io_.out << HistoryEntryText(entries[i]);
    }
    return kExitDone;
  }

  // The support report: the tool, the system, the devices a scan finds now, and the last entries
  // of the history with their conversations.
  int Report() {
    flow_->ScanForDevices();
    std::vector<nlohmann::ordered_json> devices;
    for (const ListedDevice& device : flow_->listed_devices()) {
      devices.push_back(
          DeviceJson(device, ReadFirmwareVersion(Device{session_.transport(), device.path})));
    }
    if (auto failure = SessionFailure(/*finished=*/true)) return *failure;
    const auto now = std::chrono::system_clock::now();
    const std::filesystem::path file =
        options_.report_file.empty()
            ? std::filesystem::path("corvane-report-" + UtcFileStamp(now) + ".jsonl.gz")
            : std::filesystem::path(options_.report_file);
    std::string error;
    if (!WriteReportFile(file, SupportReportLines(history_, devices, now), error)) {
      return Fail("cannot write the report: " + error);
    }
    io_.out << kReportWrittenText << PathText(file) << '\n' << kReportHoldsText << '\n';
    return kExitDone;
  }

  const CliOptions& options_;
  const MachineDevices& machine_;
  std::unique_ptr<PassThroughAccess> access_;
  CliIo& io_;
  NullStream null_stream_;
  std::ostream& text_;  // what a person reads: standard output, or nothing beside a document
  CliControls controls_;
  const FirmwareUpdater& update_firmware_;
  FileConfigurationBackup backup_;
  AnnouncingBackup announcing_backup_;
  NoConfigurationBackup no_backup_;
  FileUpdateHistory history_;
  const CliSystem& system_;
  std::unique_ptr<PowerSource> power_;
  DeviceSession session_;
  std::optional<MainWindowFlow> flow_;
};

}  // namespace

int RunCommand(const CliOptions& options, CliIo& io, const FirmwareUpdater& update_firmware,
               const std::filesystem::path& backup_folder, const CliSystem& system,
               const MachineDevices& machine) {
  Command command(options, io, update_firmware, backup_folder, system, machine);
  return command.Run();
}

}  // namespace corvane::cli
