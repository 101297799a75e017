// The power-cut sweep: an update cut off at each of its requests, for both bridges (KTB716,
// KTB704) and both starting states (running firmware, loader mode), on the simulated bridge.
//
// The cut points of an update are: after each request k (the power goes once k has been answered:
// nothing after it reaches the bridge), and twice during each request that writes: once the bridge
// has erased what the write erases and programmed nothing yet, and once it has programmed half of
// what it writes, in whole pages (sim/spi_flash.h). After each cut the enclosure is plugged in
// again, scanned and checked as the window does, and updated again through the window's flow when
// the check offers it; plugged in once more, it then runs what its flash holds. Where the
// configuration block came back only as the image's default, the copy that the update named is
// restored as `corvane-fw restore-config` restores it (read and checked from its file, then written
// back by an update).
//
// A cut point is recovered with its own block (R) when the enclosure ends up running the new
// firmware with the block it had before; recovered with the default block and the kept copy named
// (D) when the second update wrote the image's default block, named a kept copy, and restoring that
// copy gave the enclosure's own block back; unrecoverable (U) otherwise.
//
// On standard output, and in the file given with --table, one table row per cut point and the
// summary; on standard output also one summary line per bridge and starting state, the KTB704's
// fatal window, and any fault. Exit code 1 when a KTB716 cut point is unrecoverable, when "Update
// complete" was shown for a bridge that does not then run the new firmware with its own block (or
// the default block the user was told of), when the KTB704's unrecoverable cut points are not one
// run of firmware pieces, or when the warning box after a KTB704's cut update calls it fatal where
// the next update recovers it, or does not where it cannot; 2 for a bad command line.
//
// Usage: power_cut_sweep [--table FILE]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/configuration_backup_file.h"
#include "app/main_window_flow.h"
#include "app/update_failure_texts.h"
#include "app/window_texts.h"
#include "device/bridge_commands.h"
#include "device/clock.h"
#include "device/listed_paths_discovery_os.h"
#include "fake_window_controls.h"
#include "sim/cdb_fields.h"
#include "sim/simulated_firmware.h"
#include "sim/simulated_transport.h"
#include "update/firmware_images.h"
#include "update/flash_programming.h"
#include "update/sample_firmware.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using Cdb = std::vector<std::uint8_t>;

constexpr std::string_view kPath = "sim:usbstor#1";

// A bridge and state to start from, and the image an update brings it.
struct Start {
  std::string name;  // "KTB716, running firmware"
  sim::BridgeState state;
  std::vector<std::uint8_t> image;
};

struct CutPoint {
  enum class When {
    kErased,          // during the request: its erase done, nothing programmed
    kHalfProgrammed,  // during the request: half of what it writes programmed
    kAfter,           // once the request was answered
  };
  std::size_t request = 0;  // 1-based, in the update's requests
  When when = When::kAfter;

  bool during() const { return when != When::kAfter; }
};

std::string CutText(CutPoint cut) {
  switch (cut.when) {
    case CutPoint::When::kErased:
      return "during, erased";
    case CutPoint::When::kHalfProgrammed:
      return "during, half programmed";
    case CutPoint::When::kAfter:
      break;
  }
  return "after";
}

enum class Recovery { kOwnBlock, kDefaultBlock, kUnrecoverable };

struct Row {
  CutPoint cut;
  std::string request;        // what the request is
  std::string first_update;   // what the cut update ended in
  std::string told;           // where the cut update says it stopped, and whether that was fatal
  std::string after_replug;   // what the bridge runs after the replug
  std::string check;          // what the check shows
  std::string second_update;  // what the next update ended in
  std::string block;          // the configuration block after it: own, the image's default, lost
  std::string restore;        // restoring the kept copy that the update named
  Recovery recovery = Recovery::kUnrecoverable;
  std::vector<std::string> faults;  // what must never happen and did
};

// --- What a request is ---------------------------------------------------------------------------

bool IsWrite(const Cdb& cdb) {
  const sim::Command command = sim::ClassifyCdb(cdb);
  return command == sim::Command::kWriteBuffer || command == sim::Command::kWriteFlash;
}

bool IsFirmwarePiece(const Cdb& cdb) {
  return sim::ClassifyCdb(cdb) == sim::Command::kWriteBuffer &&
         sim::CdbByte(cdb, 1) == kWriteBufferModeDownloadDeferred;
}

bool IsReadBackPiece(const Cdb& cdb) {
  return sim::ClassifyCdb(cdb) == sim::Command::kReadBuffer &&
         sim::CdbByte(cdb, 1) == kReadBufferModeData;
}

// How much a write carries.
std::uint32_t DataLength(const Cdb& cdb) {
  return sim::ClassifyCdb(cdb) == sim::Command::kWriteFlash ? sim::CdbBig24(cdb, 2)
                                                            : sim::CdbBig24(cdb, 6);
}

std::string Hex(std::uint32_t value, int digits) {
  char text[16] = {};
  std::snprintf(text, sizeof text, "0x%0*X", digits, value);
  return text;
}

std::string Describe(const Cdb& cdb, std::uint32_t pieces) {
  const auto piece = [pieces](std::uint32_t offset) {
    return std::to_string(offset / kPieceSize + 1) + "/" + std::to_string(pieces) + " at " +
           Hex(offset, 5);
  };
  switch (sim::ClassifyCdb(cdb)) {
    case sim::Command::kBridgeProbe:
      return "probe";
    case sim::Command::kInquiry:
      return "INQUIRY";
    case sim::Command::kRequestSense:
      return "REQUEST SENSE";
    case sim::Command::kReadFlash:
      return "read flash " + Hex(sim::CdbBig24(cdb, 8), 5);
    case sim::Command::kWriteFlash:
      if (sim::CdbByte(cdb, 1) == 3) return "write flash mode 3 (the loader readies the flash)";
      return "write flash " + Hex(sim::CdbBig24(cdb, 8), 5) + " (the configuration block)";
    case sim::Command::kReadBuffer:
      if (IsReadBackPiece(cdb)) return "read-back piece " + piece(sim::CdbBig24(cdb, 3));
      return "read buffer descriptor";
    case sim::Command::kWriteBuffer:
      if (IsFirmwarePiece(cdb)) return "firmware piece " + piece(sim::CdbBig24(cdb, 3));
      return "manufacturing loader (" + std::to_string(DataLength(cdb) / 1024) + " KiB)";
    default:
      return "command " + Hex(cdb.empty() ? 0 : cdb[0], 2);
  }
}

// The fault that cuts the update at `cut`: on the request it strikes, counted among the requests
// of its kind since the update started. nullopt for the cut after the last request.
std::optional<sim::Fault> CutFault(const std::vector<Cdb>& requests, CutPoint cut) {
  const std::size_t struck = cut.during() ? cut.request - 1 : cut.request;
  if (struck >= requests.size()) return std::nullopt;
  const sim::Command command = sim::ClassifyCdb(requests[struck]);
  const auto skip =
      std::count_if(requests.begin(), requests.begin() + static_cast<std::ptrdiff_t>(struck),
                    [command](const Cdb& cdb) { return sim::ClassifyCdb(cdb) == command; });
  sim::Fault fault{.command = command,
                   .kind = cut.during() ? sim::FaultKind::kPowerCut : sim::FaultKind::kDeviceGone,
                   .skip = static_cast<int>(skip)};
  if (cut.when == CutPoint::When::kHalfProgrammed) {
    fault.bytes = DataLength(requests[struck]) / 2 / kFlashPageSize * kFlashPageSize;
  }
  return fault;
}

// --- One enclosure with the window's flow over it -----------------------------------------------

class Enclosure {
 public:
  Enclosure(const Start& start, const FirmwareImages& images, const fs::path& backup_folder)
      : os_({std::string(kPath)}),
        backup_(backup_folder),
        flow_(controls_, transport_, os_, clock_,
              [&images](UpdateProgress& progress, const Device& device, std::uint16_t family,
                        Clock& clock, const ConfigurationBlockChoices& choices) {
                return UpdateFirmware(progress, device, family, clock, images, choices);
              }) {
    bridge_ = &transport_.Attach(std::string(kPath), start.state);
    flow_.set_configuration_backup(&backup_);
  }

  sim::SimulatedBridge& bridge() { return *bridge_; }
  MainWindowFlow& flow() { return flow_; }

  // The cable out and in again: the bridge powers on and runs what its flash holds.
  void Replug() {
    bridge_->ClearFaults();
    if (bridge_->present()) bridge_->Unplug();
    bridge_->PlugIn();
  }

  // The update as the window runs it: a click on the offer, or, where the check offers none, what
  // the update action does when it is started anyway. Its status text; the warning box that
  // followed it, if any, in `warning`.
  std::string Update(std::string* warning = nullptr) {
    const std::size_t before = controls_.calls.size();
    if (flow_.status_enabled()) {
      flow_.StatusTextClicked();
    } else {
      flow_.RunUpdate();
    }
    if (warning != nullptr) {
      warning->clear();
      for (std::size_t i = before; i < controls_.calls.size(); ++i) {
        if (controls_.calls[i].starts_with("warning box: ")) *warning = controls_.calls[i];
      }
    }
    return flow_.status_text();
  }

 private:
  ImmediateClock clock_;
  sim::SimulatedTransport transport_{clock_};
  ListedPathsDiscoveryOs os_;
  testing::FakeWindowControls controls_;
  FileConfigurationBackup backup_;
  MainWindowFlow flow_;
  sim::SimulatedBridge* bridge_ = nullptr;
};

std::string RunsText(const sim::BridgeState& state) {
  if (state.probe[kProbeLoaderModeByte] == 0) return "loader mode";
  std::string text = "firmware ";
  for (std::size_t i = 0; i < 4; ++i) {
    if (i > 0) text += '.';
    text += std::to_string(state.probe[kProbeFirmwareVersionOffset + i]);
  }
  return text;
}

std::string CheckText(const MainWindowFlow& flow) {
  switch (flow.check_report().outcome) {
    case CheckOutcome::kUpToDate:
      return "up to date";
    case CheckOutcome::kUpdateAvailable:
      return "offers the update";
    case CheckOutcome::kNoOutdatedDevice:
      return "no outdated device";
    case CheckOutcome::kNotSupported:
      return "not supported";
    case CheckOutcome::kNotRun:
      break;
  }
  return "no check";
}

bool RunsProgram(const sim::BridgeState& state, std::span<const std::uint8_t> image) {
  const std::uint32_t length = sim::FlashLayoutOf(state.chip).program_length;
  return state.probe[kProbeLoaderModeByte] != 0 &&
         std::equal(image.begin(), image.begin() + length, state.flash.begin());
}

// The first kept copy that a message names: its lines end in the copy's file.
std::optional<std::string> NamedCopy(const std::vector<std::string>& messages) {
  for (const std::string& message : messages) {
    std::istringstream lines(message);
    for (std::string line; std::getline(lines, line);) {
      const std::size_t at = line.rfind("  ");
      if (at != std::string::npos && line.ends_with(".json")) return line.substr(at + 2);
    }
  }
  return std::nullopt;
}

// --- The sweep -----------------------------------------------------------------------------------

class Sweep {
 public:
  Sweep(const Start& start, const FirmwareImages& images, fs::path scratch)
      : start_(start), images_(images), scratch_(std::move(scratch)) {
    const sim::ChipFlashLayout layout = sim::FlashLayoutOf(start.state.chip);
    own_block_ = sim::ConfigurationBlock(start.state);
    std::copy_n(start.image.begin() + layout.program_length, kConfigurationBlockSize,
                image_block_.begin());
  }

  // The update's requests, from an update that nothing cuts.
  void Record() {
    Enclosure enclosure(start_, images_, Folder("reference"));
    enclosure.flow().Scan();
    const std::size_t before = enclosure.bridge().seen().size();
    enclosure.Update();
    const auto& seen = enclosure.bridge().seen();
    requests_.assign(seen.begin() + static_cast<std::ptrdiff_t>(before), seen.end());
    pieces_ = static_cast<std::uint32_t>(
        std::count_if(requests_.begin(), requests_.end(), IsFirmwarePiece));
  }

  std::vector<Row> Run() {
    std::vector<Row> rows;
    for (std::size_t request = 1; request <= requests_.size(); ++request) {
      if (IsWrite(requests_[request - 1])) {
        rows.push_back(RunCut({request, CutPoint::When::kErased}));
        rows.push_back(RunCut({request, CutPoint::When::kHalfProgrammed}));
      }
      rows.push_back(RunCut({request, CutPoint::When::kAfter}));
    }
    return rows;
  }

 private:
  fs::path Folder(const std::string& name) const { return scratch_ / name; }

  Row RunCut(CutPoint cut) {
    Row row;
    row.cut = cut;
    row.request = Describe(requests_[cut.request - 1], pieces_);
    Enclosure enclosure(
        start_, images_,
        Folder(std::to_string(cut.request) + "-" + std::to_string(static_cast<int>(cut.when))));
    sim::SimulatedBridge& bridge = enclosure.bridge();
    MainWindowFlow& flow = enclosure.flow();

    flow.Scan();
    const std::optional<sim::Fault> fault = CutFault(requests_, cut);
    if (fault) bridge.InjectFault(*fault);
    std::string warning;
    row.first_update = enclosure.Update(&warning);
    const UpdateResult& cut_result = flow.update_result();
    const bool told_fatal = warning.find(kKtb704CutFatalAdvice) != std::string::npos;
    row.told = cut_result.complete() ? "-" : std::string(UpdateStepName(cut_result.step));
    if (told_fatal) row.told += ", fatal";
    if (fault && flow.update_outcome() == UpdateOutcome::kComplete) {
      row.faults.push_back("\"Update complete\" for an update that was cut off");
    }

    enclosure.Replug();
    row.after_replug = RunsText(bridge.state());
    flow.Scan();
    row.check = CheckText(flow);
    std::vector<std::string> messages;
    bool told_complete = false;
    if (flow.status_enabled()) {
      row.second_update = enclosure.Update();
      messages = flow.update_messages();
      told_complete = flow.update_outcome() == UpdateOutcome::kComplete;
    } else {
      row.second_update = "not offered";
    }
    enclosure.Replug();

    const ConfigurationBlock block = sim::ConfigurationBlock(bridge.state());
    const bool runs_new = RunsProgram(bridge.state(), start_.image);
    std::optional<std::string> named;
    if (block == own_block_) {
      row.block = "own";
    } else if (block == image_block_) {
      row.block = "image's default";
      named = NamedCopy(messages);
    } else {
      row.block = "lost";
    }
    if (told_complete && (!runs_new || row.block == "lost" ||
                          (row.block == "image's default" && messages.empty()))) {
      row.faults.push_back(
          "\"Update complete\" without the new firmware and a block the user knows");
    }

    row.restore = "-";
    bool restored = false;
    if (named) restored = Restore(enclosure, *named, row);

    // What the window finds in the end.
    flow.Scan();
    const bool current = RunsProgram(bridge.state(), start_.image) &&
                         (flow.check_report().outcome == CheckOutcome::kNoOutdatedDevice ||
                          flow.check_report().outcome == CheckOutcome::kUpToDate);
    if (current && row.block == "own") {
      row.recovery = Recovery::kOwnBlock;
    } else if (current && restored) {
      row.recovery = Recovery::kDefaultBlock;
    }

    // A KTB704 cut off where the next update cannot bring it back: the warning box says so and
    // what is left to do. It may say so also where the request that failed was a firmware piece
    // that never reached the flash (the update cannot tell), and nowhere else.
    if (start_.state.chip == sim::BridgeChip::kKtb704) {
      const bool fatal = row.recovery == Recovery::kUnrecoverable;
      const bool repair_told = warning.find(kKtb704RepairAdvice) != std::string::npos;
      const std::size_t struck = cut.during() ? cut.request - 1 : cut.request;
      const bool piece_struck = struck < requests_.size() && IsFirmwarePiece(requests_[struck]);
      if (start_.state.probe[kProbeLoaderModeByte] == 0) {
        // The update that nothing cut short finds the loader missing.
        if (!fault && (warning.find(kKtb704LoaderAdvice) == std::string::npos || !repair_told)) {
          row.faults.push_back("the warning box does not say what is left to do in loader mode");
        }
      } else if (fatal && (!told_fatal || !repair_told)) {
        row.faults.push_back("a fatal cut that the warning box does not call fatal");
      } else if (!fatal && told_fatal && !piece_struck) {
        row.faults.push_back("the warning box calls a cut fatal that the next update recovers");
      }
    }
    return row;
  }

  // Restores the copy kept in `file` as restore-config does, then plugs the enclosure in again.
  // True when the enclosure's own block is back.
  bool Restore(Enclosure& enclosure, const std::string& file, Row& row) {
    BackupFileProblem problem = BackupFileProblem::kNone;
    const std::optional<KeptConfiguration> kept = ReadConfigurationBackup(file, problem);
    if (!kept) {
      row.restore = "the named copy cannot be read: " + std::string(BackupFileProblemText(problem));
      return false;
    }
    if (kept->block != own_block_) {
      row.restore = "the named copy is not this enclosure's";
      return false;
    }
    enclosure.flow().ScanForDevices();
    enclosure.flow().RestoreConfiguration(kept->block);
    const bool complete = enclosure.flow().update_outcome() == UpdateOutcome::kComplete;
    enclosure.Replug();
    const bool own = sim::ConfigurationBlock(enclosure.bridge().state()) == own_block_;
    row.restore = complete && own ? "own block back"
                                  : "restore " + enclosure.flow().status_text() + ", block " +
                                        (own ? "own" : "not own");
    if (complete && !own) row.faults.push_back("\"Update complete\" for a restore that failed");
    return complete && own;
  }

  const Start& start_;
  const FirmwareImages& images_;
  fs::path scratch_;
  ConfigurationBlock own_block_{};
  ConfigurationBlock image_block_{};
  std::vector<Cdb> requests_;
  std::uint32_t pieces_ = 0;
};

// --- Reporting -----------------------------------------------------------------------------------

std::string RecoveryText(Recovery recovery) {
  switch (recovery) {
    case Recovery::kOwnBlock:
      return "R";
    case Recovery::kDefaultBlock:
      return "D";
    case Recovery::kUnrecoverable:
      break;
  }
  return "U";
}

void WriteTable(std::ostream& out, const std::string& name, const std::vector<Row>& rows) {
  out << "\n## " << name << "\n\n"
      << "| k | request | cut | first update | it stopped at | after the replug | "
         "the check shows | second update | block afterwards | restore | recovered |\n"
      << "|---|---|---|---|---|---|---|---|---|---|---|\n";
  for (const Row& row : rows) {
    out << "| " << row.cut.request << " | " << row.request << " | " << CutText(row.cut) << " | "
        << row.first_update << " | " << row.told << " | " << row.after_replug << " | " << row.check
        << " | " << row.second_update << " | " << row.block << " | " << row.restore << " | "
        << RecoveryText(row.recovery) << " |\n";
  }
}

std::string Summary(const std::vector<Row>& rows) {
  const auto count = [&rows](Recovery recovery) {
    return std::count_if(rows.begin(), rows.end(),
                         [recovery](const Row& row) { return row.recovery == recovery; });
  };
  return std::to_string(rows.size()) +
         " cut points: " + std::to_string(count(Recovery::kOwnBlock)) +
         " recovered with their own block, " + std::to_string(count(Recovery::kDefaultBlock)) +
         " recovered with the default block and the kept copy named, " +
         std::to_string(count(Recovery::kUnrecoverable)) + " unrecoverable";
}

std::string CutPointText(const Row& row) {
  const std::string request =
      "request " + std::to_string(row.cut.request) + " (" + row.request + ")";
  switch (row.cut.when) {
    case CutPoint::When::kErased:
      return "during " + request + ", erased and nothing programmed";
    case CutPoint::When::kHalfProgrammed:
      return "during " + request + ", half programmed";
    case CutPoint::When::kAfter:
      break;
  }
  return "after " + request;
}

// The run of unrecoverable cut points, which must all be firmware pieces and follow each other;
// empty when there are none. `fault` says what is wrong otherwise.
std::string FatalWindow(const std::vector<Row>& rows, std::string& fault) {
  std::vector<std::size_t> fatal;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].recovery == Recovery::kUnrecoverable) fatal.push_back(i);
  }
  if (fatal.empty()) return {};
  for (std::size_t i = 0; i < fatal.size(); ++i) {
    if (fatal[i] != fatal.front() + i) fault = "the fatal cut points are not one run";
    if (!rows[fatal[i]].request.starts_with("firmware piece")) {
      fault = "a cut outside the download is fatal: " + CutPointText(rows[fatal[i]]);
    }
  }
  return "from the cut " + CutPointText(rows[fatal.front()]) + ", to the cut " +
         CutPointText(rows[fatal.back()]) + ": " + std::to_string(fatal.size()) + " cut points";
}

std::vector<Start> Starts() {
  const std::vector<std::uint8_t> nvme = BuildSampleImage(kNvmeFirmwareName);
  const std::vector<std::uint8_t> sata = BuildSampleImage(kSataFirmwareName);
  return {
      Start{"KTB716, running firmware", sim::Ktb716WithImage(kOlderNvmeFirmwareName), nvme},
      Start{"KTB716, loader mode", sim::Ktb716InLoaderMode(), nvme},
      Start{"KTB704, running firmware", sim::Ktb704WithImage(sim::BuildOlderSataImage()), sata},
      Start{"KTB704, loader mode", sim::Ktb704InLoaderMode(), sata},
  };
}

int Main(int argc, char** argv) {
  std::optional<std::string> table_file;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--table" && i + 1 < argc) {
      table_file = argv[++i];
    } else {
      std::cerr << "usage: power_cut_sweep [--table FILE]\n";
      return 2;
    }
  }
  const auto started = std::chrono::steady_clock::now();
  const fs::path scratch =
      fs::temp_directory_path() /
      ("corvane-power-cut-sweep-" + std::to_string(started.time_since_epoch().count()));
  const FirmwareImages images = SampleFirmwareImages();

  std::ostringstream table;
  table << "# Power-cut sweep\n\nR: recovered with its own block; D: recovered with the image's "
           "default block and the kept copy named, whose restore gives the own block back; U: "
           "unrecoverable.\n";
  std::vector<std::string> summaries;
  std::vector<std::string> faults;
  const std::vector<Start> starts = Starts();
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const Start& start = starts[i];
    Sweep sweep(start, images, scratch / std::to_string(i));
    sweep.Record();
    const std::vector<Row> rows = sweep.Run();
    WriteTable(table, start.name, rows);
    summaries.push_back(start.name + ": " + Summary(rows));
    for (const Row& row : rows) {
      for (const std::string& fault : row.faults) {
        faults.push_back(start.name + ", " + CutPointText(row) + ": " + fault);
      }
      if (start.name.starts_with("KTB716") && row.recovery == Recovery::kUnrecoverable) {
        faults.push_back(start.name + ", " + CutPointText(row) + ": unrecoverable");
      }
    }
    if (start.name == "KTB704, running firmware") {
      std::string fault;
      const std::string window = FatalWindow(rows, fault);
      summaries.push_back(start.name + ": a cut is fatal " + (window.empty() ? "nowhere" : window));
      if (!fault.empty()) faults.push_back(start.name + ": " + fault);
    }
  }
  std::error_code ignored;
  fs::remove_all(scratch, ignored);

  table << "\n## Summary\n\n";
  for (const std::string& summary : summaries) table << "- " << summary << "\n";
  std::cout << table.str() << "\n";
  if (table_file) {
    std::ofstream out(*table_file, std::ios::trunc);
    out << table.str();
    if (!out) {
      std::cerr << "power_cut_sweep: cannot write " << *table_file << "\n";
      return 1;
    }
  }
  for (const std::string& summary : summaries) std::cout << summary << "\n";
  for (const std::string& fault : faults) std::cout << "FAULT: " << fault << "\n";
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  std::cout << "the sweep took " << took.count() << " ms"
            << (table_file ? ", table in " + *table_file : std::string()) << "\n";
  return faults.empty() ? 0 : 1;
}

}  // namespace
}  // namespace corvane

int main(int argc, char** argv) { return corvane::Main(argc, argv); }
