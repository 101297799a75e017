// Runs the corvane-fw program itself, as a user or a script would, and checks what it prints and
// its exit code.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/configuration_backup_file.h"
#include "app/stop_signals.h"
#include "app/update_failure_texts.h"
#include "app/window_texts.h"
#include "case_name.h"
#include "device/hex.h"
#include "device/transfer_limit.h"
#include "device/user_files.h"
#include "linux/program_run.h"
#include "update/flash_programming.h"
#include "update/sample_firmware_guard.h"

namespace corvane::corvane_fw_test {
namespace {

namespace fs = std::filesystem;
using ::corvane::testing::ProgramRun;
using ::corvane::testing::ReadFile;
using ::corvane::testing::RunProgram;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// In a child process: becomes corvane-fw with `arguments` (exit code 127 when it cannot).
[[noreturn]] void ExecCorvane(const std::vector<std::string>& arguments) {
  // argv[0] is the program's own path, then each argument as one word of its own, so a path with
  // spaces needs no quoting here, unlike the shell words given to Corvane(). The pointers stay
  // valid because execv either replaces the process or _exit follows at once.
  std::vector<char*> argv = {const_cast<char*>(CORVANE_FW_PROGRAM)};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  // execv needs argv to end in a null pointer. Without it the program would read past the vector.
  argv.push_back(nullptr);
  ::execv(CORVANE_FW_PROGRAM, argv.data());
  ::_exit(127);
}

// This is the last line of every completed update. The failure tests check that it is absent, so
// it tells a finished write apart from a stopped one.
constexpr std::string_view kReplugAdvice =
    "Unplug the enclosure and connect it again to start the new firmware.";

// Each test gets dir_ from ProgramTest as its own folder. Every helper here builds its paths under
// it, so the runs of one test share a state folder and the runs of different tests do not.
class CorvaneFwTest : public ::corvane::testing::ProgramTest {
 protected:
  // The user's state folder of every run: copies of configuration blocks go there.
  fs::path StateHome() const { return dir_ / "state"; }
  // This is the "corvane" subfolder of the state home where kept copies land. KeptCopies reads it,
  // and TheStateFolderIsCreatedForTheUserAlone checks its mode.
  fs::path BackupFolder() const { return StateHome() / "corvane"; }

  // Runs the program with `arguments` (shell words), standard input from /dev/null: no terminal.
  ProgramRun Corvane(const std::string& arguments) {
    // The state home goes in as a shell assignment in single quotes, which keeps a path with
    // spaces as one word. For the same reason, the tests wrap every path they put into `arguments`
    // in single quotes.
    return RunProgram(CORVANE_FW_PROGRAM, arguments, dir_,
                      "XDG_STATE_HOME='" + StateHome().string() + "'");
  }

  // Runs the program on a terminal of its own (standard input, output and error), typing
  // `typed` at it. Everything it printed, and the echo of what was typed, lands in `out`, with
  // the terminal's line ends (\r\n). A program that dies of a signal has exit code -1.
  ProgramRun CorvaneOnTerminal(const std::vector<std::string>& arguments,
                               const std::string& typed) {
    int terminal = -1;
    // forkpty gives the parent the controlling side of a new terminal in `terminal`. The child
    // gets the other side as its standard input, output and error, so the program sees a terminal
    // on all three.
    const pid_t child = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    // In the child there is no shell, so the state home is set with setenv before the exec.
    // ExecCorvane never returns, so the child never reaches the parent's code below.
    if (child == 0) {
      ::setenv("XDG_STATE_HOME", StateHome().c_str(), 1);
      ExecCorvane(arguments);
    }
    ProgramRun run;
    // If the fork fails, the ProgramRun is returned as constructed, with no output.
    if (child < 0) return run;
    // The terminal keeps the line until the program reads it.
    EXPECT_EQ(::write(terminal, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    // The loop reads until the program's side is gone. Draining everything before waitpid matters:
    // a program that filled the terminal's buffer would otherwise block on its write while the
    // test blocked in waitpid.
    char buffer[4096];
    for (;;) {
      // The read blocks until the program prints or closes. EINTR only restarts the read; 0 or any
      // other error ends it.
      const ssize_t n = ::read(terminal, buffer, sizeof buffer);
      if (n > 0) {
        run.out.append(buffer, static_cast<std::size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        break;  // EIO: the program has closed its side
      }
    }
    ::close(terminal);
    // The program is reaped only after its output is drained and the terminal closed, so waitpid
    // cannot wait on a program that is itself stuck writing.
    int status = 0;
    ::waitpid(child, &status, 0);
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
  }

  // An empty file in the test's folder; its path.
  std::string WriteEmpty(const std::string& name) const {
    // The temporary stream creates or truncates the file and is destroyed at the end of the
    // statement. The file therefore exists, empty, before its path is returned.
    std::ofstream(dir_ / name, std::ios::binary).flush();
    return (dir_ / name).string();
  }

  // The copies kept in the state folder (beside them: the update history and its conversations).
  std::vector<fs::path> KeptCopies() const {
    std::vector<fs::path> files;
    // A missing folder yields an empty list. fs::directory_iterator would throw on it, and tests
    // that kept nothing expect an empty list.
    if (!fs::exists(BackupFolder())) return files;
    for (const auto& entry : fs::directory_iterator(BackupFolder())) {
      // Only names containing "-configuration-" count, which leaves out any other files in the
      // same folder.
      if (entry.path().filename().string().find("-configuration-") != std::string::npos) {
        files.push_back(entry.path());
      }
    }
    // Sorting puts the names in time order, because the timestamp in a name like
    // ktb716-configuration-20240101T120000Z-001.json is fixed-width. So [0] is the oldest copy and
    // [1] the one a later restore kept.
    std::sort(files.begin(), files.end());
    return files;
  }
};

// ---- check, one scenario at a time ----

// Cases that each run one scenario are named after it: "nvme_outdated" (a test's name takes no
// hyphen).
struct ScenarioNamer {
  // One template serves every case type with a `scenario` field: CheckCase, CompleteCase, FailCase
  // and ToldCase. For example, "nvme-bad-readback" gives the case name "nvme_bad_readback".
  template <typename Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& param_info) const {
    std::string name = param_info.param.scenario;
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
  }
};
// This is a constexpr object, so it can be passed directly as the name generator of
// INSTANTIATE_TEST_SUITE_P.
inline constexpr ScenarioNamer ScenarioName;

// The scenario goes to --simulate; status is the expected last line of standard output and
// exit_code the expected exit code of the check.
struct CheckCase {
  const char* scenario;
  std::string_view status;
  int exit_code;
};

// With this, googletest names a failing case by its scenario instead of dumping the struct's
// bytes. The other PrintTo overloads below do the same for their cases.
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.scenario; }

class CheckScenarioTest : public CorvaneFwTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(CheckScenarioTest, PrintsTheWindowsStatusTextAndItsExitCode) {
  const CheckCase& c = GetParam();
  // The scenario is a single word with no quoting, since scenario names hold no spaces.
  const ProgramRun run = Corvane(std::string("check --simulate ") + c.scenario);
  EXPECT_EQ(run.LastLine(), c.status) << run.out << run.err;
  EXPECT_EQ(run.exit_code, c.exit_code) << run.out << run.err;
  // Standard error stays empty for every check, including scenarios whose update would later fail.
  EXPECT_EQ(run.err, "");
}

// A check never writes, so the fault scenarios (refuse-piece, bad-readback, unplug, unlisted) are
// checked like nvme-outdated: offer text, exit 3. Exit 0 means nothing to offer and 4 means no
// supported device. nvme-loader is still offered an update, while sata-loader counts as
// unsupported.
INSTANTIATE_TEST_SUITE_P(Scenarios, CheckScenarioTest,
                         ::testing::Values(CheckCase{"nvme-outdated", kNvmeUpdateOfferText, 3},
                                           CheckCase{"nvme-current", kNoOutdatedDeviceText, 0},
                                           CheckCase{"nvme-loader", kNvmeUpdateOfferText, 3},
                                           CheckCase{"sata-outdated", kSataUpdateOfferText, 3},
                                           CheckCase{"sata-current", kUpToDateText, 0},
                                           CheckCase{"sata-loader", kNoSupportedDeviceText, 4},
                                           CheckCase{"not-corvane", kNoSupportedDeviceText, 4},
                                           CheckCase{"nvme-refuse-piece", kNvmeUpdateOfferText, 3},
                                           CheckCase{"nvme-bad-readback", kNvmeUpdateOfferText, 3},
                                           CheckCase{"nvme-unplug", kNvmeUpdateOfferText, 3},
                                           CheckCase{"nvme-unlisted", kNvmeUpdateOfferText, 3}),
                         ScenarioName);

TEST_F(CorvaneFwTest, CheckPrintsTheDeviceBeforeTheStatus) {
  const ProgramRun run = Corvane("check --simulate nvme-outdated");
  // The device's entry, path, chip and firmware lines come first, and the status line last. The
  // name keeps the trailing spaces of its padded form.
  EXPECT_THAT(run.OutLines(),
              ElementsAre("<<USB>> CORVANE LUMA NVMe SSD   ", "  path:     sim:usbstor#1",
                          "  chip:     KTB716 (family 22), revision 1", "  firmware: 0.2.0.8",
                          std::string(kNvmeUpdateOfferText)));
}

TEST_F(CorvaneFwTest, SeveralEnclosuresAskToLeaveOnlyOne) {
  // Two --simulate options put two enclosures on the scan.
  const ProgramRun run = Corvane("check --simulate nvme-outdated --simulate sata-current");
  // Exit 5 is reserved for more than one enclosure. The check stops there, so no version line
  // appears.
  EXPECT_EQ(run.exit_code, 5);
  EXPECT_THAT(run.out, HasSubstr(std::string(kSeveralDevicesText) + "\n"));
  EXPECT_THAT(run.out, Not(HasSubstr("firmware:")));  // no check, so no version was read
}

// ---- JSON ----

TEST_F(CorvaneFwTest, ListJsonHasTheDocumentedShape) {
  // The devices appear in the order the --simulate options are given, and their paths are numbered
  // by that position: nvme-outdated is sim:usbstor#1, sata-loader sim:usbstor#2.
  const ProgramRun run = Corvane("list --json --simulate nvme-outdated --simulate sata-loader");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // json::parse throws on output that is not JSON, which fails the test with the parse error. The
  // assertion on exit code comes first so that a failed run reports its standard error instead.
  const nlohmann::json document = nlohmann::json::parse(run.out);
  EXPECT_EQ(document["format"], 1);
  EXPECT_EQ(document["outcome"], "devices_found");
  ASSERT_EQ(document["devices"].size(), 2u);
  const nlohmann::json& nvme = document["devices"][0];
  EXPECT_EQ(nvme["entry"], "<<USB>> CORVANE LUMA NVMe SSD   ");
  EXPECT_EQ(nvme["bus"], "USB");
  EXPECT_EQ(nvme["name"], "CORVANE LUMA NVMe SSD   ");
  EXPECT_EQ(nvme["path"], "sim:usbstor#1");
  EXPECT_EQ(nvme["drive_letters"], "");
  EXPECT_EQ(nvme["chip"], nlohmann::json({{"family", 22}, {"model", "KTB716"}, {"revision", 1}}));
  EXPECT_EQ(nvme["firmware_version"], nlohmann::json({0, 2, 0, 8}));
  EXPECT_EQ(document["devices"][1]["chip"]["model"], "KTB704");
  EXPECT_EQ(document["devices"][1]["path"], "sim:usbstor#2");
}

TEST_F(CorvaneFwTest, CheckJsonHasTheDocumentedShape) {
  const ProgramRun run = Corvane("check --json --simulate sata-outdated");
  // Exit 3 is the check's exit code for an offered update.
  EXPECT_EQ(run.exit_code, 3) << run.err;
  const nlohmann::json document = nlohmann::json::parse(run.out);
  EXPECT_EQ(document["format"], 1);
  EXPECT_EQ(document["outcome"], "update_available");
  EXPECT_EQ(document["status"], kSataUpdateOfferText);
  EXPECT_EQ(document["update_offered"], true);
  EXPECT_EQ(document["picture"], "UPDATE");
  EXPECT_EQ(document["checked_path"], "sim:usbstor#1");
  // Family 19 is the SATA bridge's chip family, against 22 for the NVMe one in the list test
  // above. The Ktb704 restore case below reuses 19.
  EXPECT_EQ(document["chip"]["family"], 19);
  EXPECT_EQ(document["firmware_version"], nlohmann::json({0, 2, 1, 3}));
  ASSERT_EQ(document["devices"].size(), 1u);
  EXPECT_EQ(document["devices"][0]["firmware_version"], nlohmann::json({0, 2, 1, 3}));
}

TEST_F(CorvaneFwTest, CheckJsonNamesEachOutcome) {
  struct Case {
    std::string arguments;
    const char* outcome;
  };
  for (const Case& c : std::vector<Case>{
           {"--simulate sata-current", "up_to_date"},
           {"--simulate nvme-current", "no_outdated_device"},
           {"--simulate not-corvane", "not_supported"},
           {"--simulate nvme-current --simulate sata-current", "several_devices"},
           // An empty recording: no device answers.
           {"--replay '" + WriteEmpty("empty.jsonl") + "'", "no_device"},
       }) {
    const ProgramRun run = Corvane("check --json " + c.arguments);
    // With exceptions off, unparsable output becomes a discarded value instead of throwing. The
    // assertion can then print the arguments and the raw output of the case that broke.
    const nlohmann::json document = nlohmann::json::parse(run.out, nullptr, false);
    ASSERT_FALSE(document.is_discarded()) << c.arguments << run.out << run.err;
    EXPECT_EQ(document["outcome"], c.outcome) << c.arguments;
    // update_offered is false for every outcome in this table, none of which offers an update.
    EXPECT_EQ(document["update_offered"], false) << c.arguments;
  }
}

// ---- update ----

struct CompleteCase {
  const char* scenario;
  const char* versions;  // before and after
};

void PrintTo(const CompleteCase& c, std::ostream* os) { *os << c.scenario; }

class UpdateCompleteTest : public CorvaneFwTest,
                           public ::testing::WithParamInterface<CompleteCase> {};

TEST_P(UpdateCompleteTest, CompletesAndAsksForAReconnect) {
  // Each case runs a full update of one simulated enclosure, with --yes because there is no
  // terminal to confirm on.
  const ProgramRun run = Corvane(std::string("update --yes --simulate ") + GetParam().scenario);
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  const std::vector<std::string> lines = run.OutLines();
  ASSERT_GE(lines.size(), 3u);
  // The last three lines are the window's complete text, the result line naming device and
  // versions, and the replug advice.
  EXPECT_EQ(lines[lines.size() - 3], kUpdateCompleteText);
  // The result names the device and both versions.
  EXPECT_EQ(lines[lines.size() - 2],
            std::string(GetParam().scenario[0] == 'n' ? "<<USB>> CORVANE LUMA NVMe SSD"
                                                      : "<<USB>> CORVANE LUMA SATA SSD") +
                " (sim:usbstor#1): bridge firmware " + GetParam().versions +
                ", written and verified.");
  EXPECT_EQ(lines.back(), kReplugAdvice);
  // The final progress line must reach 100%, so the whole image was reported as sent.
  EXPECT_THAT(run.out, HasSubstr("Progress: 100%\n"));
  // A build that carries sample firmware says so before it writes any.
  EXPECT_EQ(run.err, FirmwareIsSample() ? std::string(kSampleFirmwareNotice) + "\n" : "");
}

INSTANTIATE_TEST_SUITE_P(Scenarios, UpdateCompleteTest,
                         ::testing::Values(CompleteCase{"nvme-outdated", "0.2.0.8 to 0.2.1.2"},
                                           CompleteCase{"sata-outdated", "0.2.1.3 to 0.2.1.4"},
                                           CompleteCase{"nvme-loader", "0.0.0.0 to 0.2.1.2"}),
                         ScenarioName);

struct FailCase {
  const char* scenario;
};

void PrintTo(const FailCase& c, std::ostream* os) { *os << c.scenario; }

class UpdateFailTest : public CorvaneFwTest, public ::testing::WithParamInterface<FailCase> {};

TEST_P(UpdateFailTest, EndsInUpdateFail) {
  const ProgramRun run = Corvane(std::string("update --yes --simulate ") + GetParam().scenario);
  // These faults happen during writing: the run ends on the fail text with exit 1. The updating
  // line shows writing began, and the replug advice is absent.
  EXPECT_EQ(run.LastLine(), kUpdateFailText) << run.out << run.err;
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_THAT(run.out, HasSubstr(std::string(kUpdatingText) + "\n"));
  EXPECT_THAT(run.out, Not(HasSubstr(kReplugAdvice)));
}

INSTANTIATE_TEST_SUITE_P(Faults, UpdateFailTest,
                         ::testing::Values(FailCase{"nvme-refuse-piece"},
                                           FailCase{"nvme-bad-readback"}, FailCase{"nvme-unplug"},
                                           FailCase{"sata-unplug"}),
                         ScenarioName);

struct ToldCase {
  const char* scenario;
  int exit_code;
  // The first of three lines on standard error, before the nothing-written line and the advice.
  std::string reason;
  std::string_view advice;
};

void PrintTo(const ToldCase& c, std::ostream* os) { *os << c.scenario; }

class UpdateToldTest : public CorvaneFwTest, public ::testing::WithParamInterface<ToldCase> {};

TEST_P(UpdateToldTest, FailsBeforeWritingAndSaysWhy) {
  const ToldCase& c = GetParam();
  const ProgramRun run = Corvane(std::string("update --yes --simulate ") + c.scenario);
  EXPECT_EQ(run.LastLine(), kUpdateFailText) << run.out << run.err;
  EXPECT_EQ(run.exit_code, c.exit_code);
  // No progress line means no piece was sent. The refusal comes before any writing.
  EXPECT_THAT(run.out, Not(HasSubstr("Progress:")));
  // The three lines must be adjacent and in this order, each prefixed with the program's name.
  EXPECT_THAT(run.err, HasSubstr("corvane-fw: " + c.reason +
                                 "\ncorvane-fw: " + std::string(kNothingWrittenText) +
                                 "\ncorvane-fw: " + std::string(c.advice) + "\n"));
  // Refused before the configuration block is even read: no copy of it is kept.
  EXPECT_TRUE(KeptCopies().empty());
}

// Exit 8 marks a busy disk and 10 a transfer the adapter cannot carry. The expected reason is
// built by TransferTooLargeReason from the request kind and the two sizes.
// ACheckWhoseUpdateCannotSucceedHereSaysSo expects the same text, with 32768 reappearing as the
// JSON adapter_limit.
INSTANTIATE_TEST_SUITE_P(
    Host, UpdateToldTest,
    ::testing::Values(ToldCase{"nvme-busy", 8, std::string(kBusyDiskReason), kBusyDiskAdvice},
                      ToldCase{"nvme-small-adapter", 10,
                               TransferTooLargeReason(LargeRequest::kLoaderDownload, 65536, 32768),
                               kAnotherPortAdvice}),
    ScenarioName);

// A KTB704 pulled out in the middle of its download comes back only in loader mode, where this
// program cannot reach it: the user is told so plainly, and what is left to do.
TEST_F(CorvaneFwTest, AKtb704CutOffInItsDownloadIsToldThatItCannotStartAgain) {
  const ProgramRun run = Corvane("update --yes --simulate sata-unplug");
  EXPECT_EQ(run.LastLine(), kUpdateFailText) << run.out << run.err;
  // The piece counts are part of the message and are matched exactly.
  EXPECT_THAT(run.err, HasSubstr("corvane-fw: Writing the firmware stopped at piece 21 of 49"));
  // After the stop line comes the partly-written text, then one line joining the fatal advice and
  // the repair advice with a space.
  EXPECT_THAT(run.err, HasSubstr("\ncorvane-fw: " + std::string(kPartlyWrittenGoneText) +
                                 "\ncorvane-fw: " + std::string(kKtb704CutFatalAdvice) + " " +
                                 std::string(kKtb704RepairAdvice) + "\n"));
}

TEST_F(CorvaneFwTest, UpdateWithoutAnOfferPrintsTheCheckAndUpdatesNothing) {
  struct Case {
    const char* scenario;
    std::string_view status;
    int exit_code;
  };
  for (const Case& c :
       {Case{"nvme-current", kNoOutdatedDeviceText, 0}, Case{"sata-current", kUpToDateText, 0},
        Case{"sata-loader", kNoSupportedDeviceText, 4}}) {
    // The same trace path serves every case. A trace is replaced, not appended (see
    // ATraceIsReplacedNotAppended), so each read shows only that case's run.
    const fs::path trace = dir_ / "trace.jsonl";
    const ProgramRun run = Corvane(std::string("update --yes --simulate ") + c.scenario +
                                   " --trace '" + trace.string() + "'");
    EXPECT_EQ(run.LastLine(), c.status) << c.scenario;
    EXPECT_EQ(run.exit_code, c.exit_code) << c.scenario;
    // These scenarios offer no update, so the update command stops after the check. Its status and
    // exit code match the check's, and no WRITE BUFFER request appears in the trace.
    EXPECT_THAT(ReadFile(trace), Not(HasSubstr("\"cdb\":\"3b"))) << c.scenario;  // no WRITE BUFFER
  }
}

TEST_F(CorvaneFwTest, UpdateWithoutYesAndWithoutTerminalRefusesAndWritesNothing) {
  const fs::path trace = dir_ / "trace.jsonl";
  // Neither --yes nor a terminal is given, so nothing can confirm the update.
  const ProgramRun run =
      Corvane("update --simulate nvme-outdated --trace '" + trace.string() + "'");
  // Exit 2 is the refusal. The offer is still printed as the last line of standard output, and
  // standard error names --yes as the way out.
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.LastLine(), kNvmeUpdateOfferText);
  EXPECT_THAT(run.err, HasSubstr("no terminal to confirm it on"));
  EXPECT_THAT(run.err, HasSubstr("--yes"));
  EXPECT_THAT(ReadFile(trace), Not(HasSubstr("\"cdb\":\"3b")));
}

// ---- on a terminal ----

TEST_F(CorvaneFwTest, AnOfferForAnUnlistedDeviceAsksForItsPathAndUpdatesIt) {
  // The scan lists nothing, the check of the one path found offers the update.
  const ProgramRun run = CorvaneOnTerminal({"update", "--simulate", "nvme-unlisted"}, "y\n");
  // The run sees a terminal, so it asks and reads the typed "y".
  EXPECT_EQ(run.exit_code, 0) << run.out;
  // The question names the path, both versions and the need to keep the enclosure connected. It
  // ends without a newline, waiting for the answer.
  EXPECT_THAT(run.out, HasSubstr("Update the bridge firmware of the device at sim:usbstor#1 from "
                                 "0.2.0.8 to 0.2.1.2? Keep the enclosure connected until it is "
                                 "done. [y/N] "));
  // Terminal output ends its lines with \r\n, so the expected line end differs from the pipe runs.
  EXPECT_THAT(run.out, HasSubstr(std::string(kUpdateCompleteText) + "\r\n"));
}

// ---- the power supply ----

// True when every request of a trace reads: nothing was written to the device.
bool OnlyDataInRequests(const std::string& trace) {
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    // A single line without "dir":"in" makes the trace count as having written. An empty trace
    // returns true, which is why the power test also checks that the trace is not empty.
    if (line.find("\"dir\":\"in\"") == std::string::npos) return false;
  }
  return true;
}

struct PowerCase {
  const char* name;
  const char* command;  // what runs, with --simulate-power POWER
  const char* power;
  int exit_code;
};

void PrintTo(const PowerCase& c, std::ostream* os) { *os << c.name; }

class PowerTest : public CorvaneFwTest, public ::testing::WithParamInterface<PowerCase> {};

// Each case puts the global options before the command and --yes after it, so option order is
// tested too.
TEST_P(PowerTest, ALowBatteryStartsNothingAndSaysWhy) {
  const PowerCase& c = GetParam();
  const fs::path trace = dir_ / "trace.jsonl";
  const ProgramRun run =
      Corvane(std::string("--simulate nvme-outdated --simulate-power ") + c.power + " " +
              c.command + " --yes --trace '" + trace.string() + "'");
  EXPECT_EQ(run.exit_code, c.exit_code) << run.out << run.err;
  // Accepted supplies finish the whole update. Only the replug advice is checked for them.
  if (c.exit_code == 0) {
    EXPECT_EQ(run.OutLines().back(), kReplugAdvice);
    return;
  }
  // A refusal is prefixed with the window caption, not the program's name, and points to the
  // charger.
  EXPECT_THAT(run.err,
              HasSubstr(std::string(kWindowCaption) + ": " + std::string(kLowBatteryIntro)));
  EXPECT_THAT(run.err, HasSubstr("Connect the charger"));
  EXPECT_THAT(run.out, Not(HasSubstr(kUpdatingText)));
  const std::string requests = ReadFile(trace);
  EXPECT_NE(requests, "") << "the scan ran";
  // The scan did run (a non-empty trace), but only read from the device. The refusal came before
  // any write.
  EXPECT_TRUE(OnlyDataInRequests(requests)) << requests;
  EXPECT_TRUE(KeptCopies().empty()) << "refused before the block is read, so nothing is kept";
}

// The threshold lies between 19% (refused, exit 9) and 20% (accepted). An empty battery is refused
// and a charger accepted. Every case simulates nvme-outdated, so these cases carry a name of their
// own instead of a scenario.
INSTANTIATE_TEST_SUITE_P(Supplies, PowerTest,
                         ::testing::Values(PowerCase{"TenPercent", "update", "battery:10", 9},
                                           PowerCase{"NineteenPercent", "update", "battery:19", 9},
                                           PowerCase{"EmptyBattery", "update", "battery:0", 9},
                                           PowerCase{"TwentyPercent", "update", "battery:20", 0},
                                           PowerCase{"Charger", "update", "ac", 0}),
                         CaseName);

TEST_F(CorvaneFwTest, ASimulatedPowerSupplyMustBeUnderstoodAndSimulated) {
  // An unparsable level, a level above 100, an unknown supply kind, and a simulated supply without
  // a simulated enclosure are each rejected as usage errors with exit 2.
  for (const char* arguments : {"--simulate nvme-outdated --simulate-power battery:x update --yes",
                                "--simulate nvme-outdated --simulate-power battery:101 check",
                                "--simulate nvme-outdated --simulate-power dc check",
                                // The machine's own devices ask the machine's own supply.
                                "--simulate-power ac check"}) {
    const ProgramRun run = Corvane(arguments);
    EXPECT_EQ(run.exit_code, 2) << arguments << "\n" << run.err;
  }
}

// ---- the copy of the configuration block, and its restore ----

TEST_F(CorvaneFwTest, AKtb716UpdateNamesTheCopyItKept) {
  const ProgramRun run = Corvane("update --yes --simulate nvme-outdated");
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  const std::vector<fs::path> copies = KeptCopies();
  ASSERT_EQ(copies.size(), 1u);
  // The name holds the chip model, a UTC timestamp of eight digits, T, six digits and Z, and a
  // three-digit sequence number.
  EXPECT_THAT(copies[0].filename().string(),
              ::testing::MatchesRegex("ktb716-configuration-[0-9]{8}T[0-9]{6}Z-001\\.json"));
  const std::vector<std::string> lines = run.OutLines();
  ASSERT_GE(lines.size(), 4u);
  const std::string saved = std::string(kBackupSavedIntro) + copies[0].string();
  // The saved-copy line comes fourth from the end: before the complete text, the result line and
  // the replug advice.
  EXPECT_EQ(lines[lines.size() - 4], saved);
  // It is said as soon as the copy is kept, before anything is written, and again at the end.
  const auto first = std::find(lines.begin(), lines.end(), saved);
  const auto first_progress = std::find(lines.begin(), lines.end(), "Progress: 0%");
  EXPECT_LT(first, first_progress);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), saved), 2);
  // ReadConfigurationBackup reports why a file is rejected through this out parameter. It is
  // printed only if the read fails.
  BackupFileProblem problem = BackupFileProblem::kNone;
  const std::optional<KeptConfiguration> kept = ReadConfigurationBackup(copies[0], problem);
  ASSERT_TRUE(kept) << BackupFileProblemText(problem);
  EXPECT_EQ(kept->device_path, "sim:usbstor#1");
  // The identification is the padded enclosure name followed by "0100".
  EXPECT_EQ(kept->identification, "CORVANE LUMA NVMe SSD   0100");
}

TEST_F(CorvaneFwTest, AKtb704UpdateKeepsNoCopy) {
  const ProgramRun run = Corvane("update --yes --simulate sata-outdated");
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  // An SATA (KTB704) update prints no saved-copy line and leaves the state folder without copies.
  EXPECT_THAT(run.out, Not(HasSubstr(kBackupSavedIntro)));
  EXPECT_TRUE(KeptCopies().empty());
}

// A copy kept by an update of nvme-outdated, with one byte of its block changed (and its checksum
// made to match), so that the restored block is told apart from the device's own.
class RestoreTest : public CorvaneFwTest {
 protected:
  void SetUp() override {
    CorvaneFwTest::SetUp();
    // A full update of nvme-outdated runs first, only to obtain a genuine copy. An assertion
    // failure here ends the test before its body runs.
    ASSERT_EQ(Corvane("update --yes --simulate nvme-outdated").exit_code, 0);
    ASSERT_EQ(KeptCopies().size(), 1u);
    copy_ = dir_ / "copy.json";
    nlohmann::json document = nlohmann::json::parse(ReadFile(KeptCopies()[0]));
    std::vector<std::uint8_t> block;
    ASSERT_TRUE(HexDecode(document["block"].get<std::string>(), block));
    // The low bit of byte 100 is flipped, so the block written back can be found in a trace apart
    // from the one the enclosure already holds.
    block[100] ^= 0x01;
    document["block"] = HexEncode(block);
    char checksum[9] = {};
    // The CRC32 is written as eight lowercase hex digits, zero-padded; a CRC of 0x1a2b becomes
    // "00001a2b". The ninth byte of the buffer holds the terminating NUL. Without the new checksum
    // the copy would be refused for a mismatch instead of being restored.
    std::snprintf(checksum, sizeof checksum, "%08lx", static_cast<unsigned long>(Crc32(block)));
    document["block_crc32"] = checksum;
    std::ofstream(copy_, std::ios::binary) << document.dump(2);
    // The hex of the changed block is kept so the restore test can find exactly this block in the
    // request data.
    block_hex_ = HexEncode(block);
  }

  // The copy as shell words.
  std::string Copy() const { return "'" + copy_.string() + "'"; }

  fs::path copy_;
  std::string block_hex_;
};

TEST_F(RestoreTest, WritesTheCopysBlockBackWithTheUpdatesVerification) {
  const fs::path trace = dir_ / "restore.jsonl";
  // The target is nvme-current, an enclosure already on the new firmware. The restore does not
  // depend on an update being offered.
  const ProgramRun run = Corvane("restore-config " + Copy() +
                                 " --yes --simulate nvme-current --trace '" + trace.string() + "'");
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr(std::string(kKeptCopyLabel) + copy_.string() + "\n"));
  EXPECT_THAT(run.out, HasSubstr(std::string(kKeptCopyFromLabel) +
                                 "CORVANE LUMA NVMe SSD   0100 (sim:usbstor#1)\n"));
  const std::vector<std::string> lines = run.OutLines();
  ASSERT_GE(lines.size(), 4u);
  // A restore ends like an update: complete text, result line and replug advice.
  EXPECT_EQ(lines[lines.size() - 3], kUpdateCompleteText);
  // What it replaced is kept too.
  EXPECT_EQ(KeptCopies().size(), 2u);
  EXPECT_EQ(lines[lines.size() - 4], std::string(kBackupSavedIntro) + KeptCopies()[1].string());
  // The write-back to 0x11000 carries the copy's block; the firmware went down again before it.
  const std::string text = ReadFile(trace);
  // The request's CDB, its 512-byte length and its timeout are matched exactly, and its data must
  // equal the edited block's hex.
  EXPECT_THAT(text, HasSubstr("\"cdb\":\"df0100020000000001100"
                              "0fb\",\"len\":512,\"timeout\":50,"
                              "\"data\":\"" +
                              block_hex_ + "\""));
  // A WRITE BUFFER request is also expected in the same trace.
  EXPECT_THAT(text, HasSubstr("\"cdb\":\"3b0e00"));
}

struct RefusedRestoreCase {
  const char* name;
  std::string content;  // of the file; empty: no file at all
  std::string_view reason;
};

void PrintTo(const RefusedRestoreCase& c, std::ostream* os) { *os << c.name; }

class RefusedRestoreTest : public CorvaneFwTest,
                           public ::testing::WithParamInterface<RefusedRestoreCase> {};

TEST_P(RefusedRestoreTest, SaysWhyAndSendsNothing) {
  const fs::path file = dir_ / "copy.json";
  // An empty content creates no file at all, which is how the Missing case gets its refusal.
  if (!GetParam().content.empty()) std::ofstream(file, std::ios::binary) << GetParam().content;
  const fs::path trace = dir_ / "trace.jsonl";
  const ProgramRun run =
      Corvane("restore-config '" + file.string() + "' --yes --simulate nvme-current --trace '" +
              trace.string() + "'");
  // Exit 7 marks a rejected backup file. Standard output stays empty, and the single error line
  // names the file and the reason.
  EXPECT_EQ(run.exit_code, 7);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "corvane-fw: " + file.string() + ": " + std::string(GetParam().reason) + "\n");
  // The empty trace shows the file was judged before any request reached the enclosure.
  EXPECT_EQ(ReadFile(trace), "");
}

// A duplicated key and bytes after a NUL both count as malformed, not as a read of the last or the
// first value. The Ktb704 case is well-formed but names family 19 and is refused for its family.
INSTANTIATE_TEST_SUITE_P(
    Files, RefusedRestoreTest,
    ::testing::Values(RefusedRestoreCase{"Missing", "", kFileMissingText},
                      RefusedRestoreCase{"NotJson", "block: 2d15", kBackupMalformedText},
                      RefusedRestoreCase{"Ktb704",
                                         R"({"format": "corvane-configuration-backup", "version": 1,
                                             "saved": "", "device_path": "", "chip": {"family": 19},
                                             "block": "00", "block_crc32": "d202ef8d"})",
                                         kBackupWrongFamilyText},
                      // The same with a second "chip" that a reader keeping the last key would
                      // take for a KTB716's, and with what follows a NUL byte that a reader in C
                      // would not see.
                      RefusedRestoreCase{"KeyTwice",
                                         R"({"format": "corvane-configuration-backup", "version": 1,
                                             "saved": "", "device_path": "", "chip": {"family": 19},
                                             "chip": {"family": 22},
                                             "block": "00", "block_crc32": "d202ef8d"})",
                                         kBackupMalformedText},
                      RefusedRestoreCase{"NulByte",
                                         std::string(R"({"format": "corvane-configuration-backup",
                                             "version": 1, "saved": "", "device_path": "",
                                             "chip": {"family": 19}, "block": "00",
                                             "block_crc32": "d202ef8d"})") +
                                             std::string(1, '\0') + "garbage",
                                         kBackupMalformedText}),
    CaseName);

// A copy whose block does not name the device it says it came from, with a checksum that matches.
struct DisagreeingCopyCase {
  const char* name;
  // Each case edits the decoded block in place. The test then recomputes the checksum, so only the
  // content disagrees with the copy.
  std::function<void(std::vector<std::uint8_t>& block)> change;
  std::string_view reason;
};

void PrintTo(const DisagreeingCopyCase& c, std::ostream* os) { *os << c.name; }

// Built on RestoreTest, so SetUp has already kept an update's copy and written the edited copy_
// before each case runs.
class DisagreeingCopyTest : public RestoreTest,
                            public ::testing::WithParamInterface<DisagreeingCopyCase> {};

TEST_P(DisagreeingCopyTest, IsRefusedAndNothingIsSent) {
  nlohmann::json document = nlohmann::json::parse(ReadFile(copy_));
  std::vector<std::uint8_t> block;
  ASSERT_TRUE(HexDecode(document["block"].get<std::string>(), block));
  // The change is applied to the block already edited by SetUp, and the CRC is recomputed exactly
  // as in SetUp.
  GetParam().change(block);
  document["block"] = HexEncode(block);
  char checksum[9] = {};
  std::snprintf(checksum, sizeof checksum, "%08lx", static_cast<unsigned long>(Crc32(block)));
  document["block_crc32"] = checksum;
  std::ofstream(copy_, std::ios::binary) << document.dump(2);

  const fs::path trace = dir_ / "trace.jsonl";
  const ProgramRun run = Corvane("restore-config " + Copy() +
                                 " --yes --simulate nvme-current --trace '" + trace.string() + "'");
  // Exit 7 and a single line naming the file and the reason, as for an unreadable file. No request
  // reaches the enclosure.
  EXPECT_EQ(run.exit_code, 7) << run.out << run.err;
  EXPECT_EQ(run.err,
            "corvane-fw: " + copy_.string() + ": " + std::string(GetParam().reason) + "\n");
  EXPECT_THAT(run.out, Not(HasSubstr(kUpdateCompleteText)));
  EXPECT_EQ(ReadFile(trace), "");
}

// An all-zero block is refused as blank. Flipping the low bit of byte 2, or putting 'X' at byte
// 208, gives a block whose identification no longer matches, refused as disagreeing.
INSTANTIATE_TEST_SUITE_P(
    Blocks, DisagreeingCopyTest,
    ::testing::Values(
        DisagreeingCopyCase{
            "Zeros",
            [](std::vector<std::uint8_t>& block) { std::fill(block.begin(), block.end(), 0); },
            kBackupBlankText},
        DisagreeingCopyCase{"AnotherUsbProduct",
                            [](std::vector<std::uint8_t>& block) { block[2] ^= 0x01; },
                            kBackupDisagreesText},
        DisagreeingCopyCase{"AnotherInquiryProduct",
                            [](std::vector<std::uint8_t>& block) { block[208] = 'X'; },
                            kBackupDisagreesText}),
    CaseName);

TEST_F(RestoreTest, NeedsAKtb716) {
  // A SATA enclosure cannot take the copy. Exit 4 comes with the needs-KTB716 text, and no
  // updating line is printed.
  const ProgramRun run = Corvane("restore-config " + Copy() + " --yes --simulate sata-current");
  EXPECT_EQ(run.exit_code, 4);
  EXPECT_THAT(run.err, HasSubstr(kRestoreNeedsKtb716Text));
  EXPECT_THAT(run.out, Not(HasSubstr(kUpdatingText)));
}

TEST_F(RestoreTest, NeedsAConfirmation) {
  const fs::path trace = dir_ / "trace.jsonl";
  const ProgramRun run = Corvane("restore-config " + Copy() + " --simulate nvme-current --trace '" +
                                 trace.string() + "'");
  // Without --yes and without a terminal, the restore refuses with exit 2 and sends no WRITE
  // BUFFER.
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_THAT(run.err, HasSubstr(kRestoreNeedsConfirmationText));
  EXPECT_THAT(ReadFile(trace), Not(HasSubstr("\"cdb\":\"3b")));

  const ProgramRun declined =
      CorvaneOnTerminal({"restore-config", copy_.string(), "--simulate", "nvme-current"}, "n\n");
  // A declined restore exits 3. The question names the target device and path, and nothing is
  // written.
  EXPECT_EQ(declined.exit_code, 3) << declined.out;
  EXPECT_THAT(declined.out, HasSubstr(std::string(kRestoreQuestionIntro)));
  EXPECT_THAT(declined.out, HasSubstr(" into <<USB>> CORVANE LUMA NVMe SSD (sim:usbstor#1)? "));
  EXPECT_THAT(declined.out, Not(HasSubstr(kUpdatingText)));
}

// A restore reads only a regular file no bigger than a copy can be: a folder once made the program
// abort, a FIFO made it wait for ever, /dev/zero grew it without end.
TEST_F(CorvaneFwTest, ARestoreFileIsARegularFileOfAtMost64KiB) {
  const fs::path fifo = dir_ / "fifo.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path huge = dir_ / "huge.json";
  // One byte over 64 KiB (65537 bytes) is the smallest file that must be refused for size.
  std::ofstream(huge, std::ios::binary) << std::string(64 * 1024 + 1, ' ');
  const fs::path trace = dir_ / "trace.jsonl";
  // The folder case uses the test's folder itself. /dev/zero stands for a device that never ends.
  // The trace path is shared, and each run must leave it empty.
  for (const auto& [file, refusal] :
       {std::pair{dir_, std::string(kFileIsFolderText)},
        std::pair{fifo, std::string(kFileNotRegularText)},
        std::pair{fs::path("/dev/zero"), std::string(kFileNotRegularText)},
        std::pair{huge, std::string(kFileTooLargeIntro) + "64 KiB"}}) {
    const ProgramRun run =
        Corvane("restore-config '" + file.string() + "' --yes --simulate nvme-current --trace '" +
                trace.string() + "'");
    EXPECT_EQ(run.exit_code, 7) << file;
    // Restore errors put a colon between the path and the refusal. Replay errors below put only a
    // space.
    EXPECT_EQ(run.err, "corvane-fw: " + file.string() + ": " + refusal + "\n");
    EXPECT_EQ(ReadFile(trace), "") << "nothing was sent";
  }
}

// The restore's file is read after the trace is opened, so the trace must not be that file.
TEST_F(RestoreTest, ATraceGivenAsTheRestoredCopyIsRefusedBeforeItIsTouched) {
  const std::string copy = ReadFile(copy_);
  fs::create_symlink(copy_, dir_ / "link.json");
  fs::create_hard_link(copy_, dir_ / "hard.json");
  // The same file, a symbolic link to it and a hard link to it must all be recognized. A
  // comparison of path strings alone would miss the two links.
  for (const char* name : {"copy.json", "link.json", "hard.json"}) {
    // Here --trace comes before the command, as a global option.
    const ProgramRun run = Corvane("--trace '" + (dir_ / name).string() + "' restore-config " +
                                   Copy() + " --yes --simulate nvme-current");
    EXPECT_EQ(run.exit_code, 2) << name;
    EXPECT_THAT(run.err, HasSubstr("is the configuration backup given to restore-config")) << name;
    // The copy's bytes are compared with those read before the run, so the trace did not truncate
    // or overwrite it.
    EXPECT_EQ(ReadFile(copy_), copy) << name;
  }
}

// What a copy says of itself is printed with its control characters escaped: a text can neither
// clear the terminal nor put a line of its own under the program's.
TEST_F(RestoreTest, TheCopysOwnTextIsPrintedEscaped) {
  // ordered_json keeps the keys in their file order when the copy is written back.
  nlohmann::ordered_json document = nlohmann::ordered_json::parse(ReadFile(copy_));
  document["saved"] = "2024\x1b[2J\nUpdate complete";
  document["identification"] = "CORVANE\rLUMA\u009b";
  std::ofstream(copy_, std::ios::binary) << document.dump(2);
  const ProgramRun run = Corvane("restore-config " + Copy() + " --yes --simulate nvme-current");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_THAT(run.out,
              HasSubstr(std::string(kKeptCopySavedLabel) + "2024\\x1b[2J\\x0aUpdate complete\n"));
  // The carriage return becomes \x0d. U+009B is stored as the two UTF-8 bytes C2 9B, and each byte
  // is escaped on its own.
  EXPECT_THAT(run.out, HasSubstr("CORVANE\\x0dLUMA\\xc2\\x9b (sim:usbstor#1)"));
  // No raw escape or carriage return may appear anywhere in standard output. The restore itself
  // still succeeds with exit 0.
  EXPECT_EQ(run.out.find_first_of("\x1b\r"), std::string::npos);
}

TEST_F(RestoreTest, ASimulatedBridgesCopyIsNeverWrittenToARealEnclosure) {
  const fs::path trace = dir_ / "check.jsonl";
  Corvane("check --simulate nvme-outdated --trace '" + trace.string() + "'");
  std::string text = ReadFile(trace);
  // Every occurrence of the 13-character path "sim:usbstor#1" is replaced. The scan in the replay
  // then reports a device on a path that is not simulated.
  for (std::size_t at; (at = text.find("sim:usbstor#1")) != std::string::npos;) {
    text.replace(at, 13, "usbstor:/dev/sg2");
  }
  std::ofstream(dir_ / "real.jsonl", std::ios::binary) << text;
  const ProgramRun run = Corvane("restore-config " + Copy() + " --yes --replay '" +
                                 (dir_ / "real.jsonl").string() + "'");
  // The copy records a simulated device path, so restoring it onto the replayed non-simulated
  // enclosure is refused with exit 7.
  EXPECT_EQ(run.exit_code, 7);
  EXPECT_THAT(run.err, HasSubstr(kBackupFromSimulatedBridgeText));
}

// ---- trace and replay ----

TEST_F(CorvaneFwTest, AReplayedUpdateGivesTheSameResult) {
  const fs::path trace = dir_ / "update.jsonl";
  const ProgramRun recorded =
      Corvane("update --yes --simulate nvme-outdated --trace '" + trace.string() + "'");
  ASSERT_TRUE(fs::exists(trace));
  const ProgramRun replayed = Corvane("update --yes --replay '" + trace.string() + "'");
  EXPECT_EQ(recorded.exit_code, 0) << recorded.out << recorded.err;
  EXPECT_THAT(recorded.out, HasSubstr(std::string(kUpdateCompleteText) + "\n"));
  // The recording kept a copy of the configuration block; the replay reaches no enclosure and
  // keeps none, so its output lacks that line alone.
  const std::regex saved_line("A copy of the enclosure's configuration block is saved in [^\n]*\n");
  EXPECT_THAT(recorded.out, HasSubstr(std::string(kBackupSavedIntro)));
  // Apart from that one line, the replay's output must equal the recording's byte for byte.
  EXPECT_EQ(replayed.out, std::regex_replace(recorded.out, saved_line, ""));
  // Only the recorded run kept a copy, so the state folder holds one.
  EXPECT_EQ(KeptCopies().size(), 1u);
  EXPECT_EQ(replayed.exit_code, recorded.exit_code);
  EXPECT_EQ(replayed.err, recorded.err);
}

TEST_F(CorvaneFwTest, AReplayAgainstAChangedRequestFailsClearly) {
  const fs::path trace = dir_ / "check.jsonl";
  Corvane("check --simulate nvme-outdated --trace '" + trace.string() + "'");
  // The program asks the scanned device first for INQUIRY with 40 bytes; the changed recording
  // holds 36 bytes in request 1.
  std::string text = ReadFile(trace);
  // The first request of the check is expected to be a 40-byte INQUIRY. The assertion below proves
  // it is the trace's first CDB.
  const std::string inquiry = "\"cdb\":\"120000002800000000000000\",\"len\":40";
  ASSERT_EQ(text.find(inquiry), text.find("\"cdb\""));
  text.replace(text.find(inquiry), inquiry.size(),
               "\"cdb\":\"120000002400000000000000\",\"len\":36");
  // `"data":"` is 8 characters long, so `data` points at the first hex digit. Erasing 8 hex digits
  // removes 4 bytes, taking the data from 40 to 36 bytes to match the changed length.
  const std::size_t data = text.find("\"data\":\"") + 8;
  text.erase(data, 8);  // 36 bytes of data instead of 40
  // The recorded byte count is changed to 36 as well, so the recording is consistent in itself and
  // differs from the program only in what it asks.
  text.replace(text.find("\"moved\":40"), std::string_view("\"moved\":40").size(), "\"moved\":36");
  std::ofstream(dir_ / "changed.jsonl", std::ios::binary) << text;

  const ProgramRun run = Corvane("check --replay '" + (dir_ / "changed.jsonl").string() + "'");
  // A mismatch ends the replay with exit 1 and nothing on standard output. The message gives the
  // request number, the recorded request with its line, and the one the program sent.
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_THAT(run.err, HasSubstr("the replay differs from the recording at request 1: the "
                                 "recording holds in CDB 120000002400000000000000, 36 bytes, 10 s, "
                                 "to sim:usbstor#1 (line 1), but the program sent in CDB "
                                 "120000002800000000000000, 40 bytes, 10 s, to sim:usbstor#1"));
}

TEST_F(CorvaneFwTest, ATraceIsReplacedNotAppended) {
  const fs::path trace = dir_ / "trace.jsonl";
  Corvane("check --simulate nvme-outdated --trace '" + trace.string() + "'");
  // Running the same check twice with the same trace must leave exactly one run's requests, not
  // two.
  const std::string first = ReadFile(trace);
  Corvane("check --simulate nvme-outdated --trace '" + trace.string() + "'");
  EXPECT_EQ(ReadFile(trace), first);
}

TEST_F(CorvaneFwTest, AnUpdateRecordedOnARealPathReplaysInEveryBuild) {
  // A replay reaches no device, so the sample firmware guard has nothing to keep it from.
  const fs::path trace = dir_ / "update.jsonl";
  ASSERT_EQ(
      Corvane("update --yes --simulate nvme-outdated --trace '" + trace.string() + "'").exit_code,
      0);
  std::string text = ReadFile(trace);
  // The 13-character path "sim:usbstor#1" is replaced with a device-style path throughout, as if
  // the update had been recorded on real hardware.
  for (std::size_t at; (at = text.find("sim:usbstor#1")) != std::string::npos;) {
    text.replace(at, 13, "usbstor:/dev/sg2");
  }
  std::ofstream(dir_ / "real.jsonl", std::ios::binary) << text;
  const ProgramRun run = Corvane("update --yes --replay '" + (dir_ / "real.jsonl").string() + "'");
  // A replay reaches no device, so the update replays to completion with exit 0. The
  // sample-firmware refusal is absent.
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr(kUpdateCompleteText));
  EXPECT_THAT(run.err, Not(HasSubstr(kSampleFirmwareRefusal)));
}

TEST_F(CorvaneFwTest, AReplayThatLeavesRecordedRequestsUnusedFails) {
  const fs::path trace = dir_ / "update.jsonl";
  ASSERT_EQ(
      Corvane("update --yes --simulate nvme-outdated --trace '" + trace.string() + "'").exit_code,
      0);
  const std::string once = ReadFile(trace);
  // A trace holds one request per line, so counting newlines counts requests.
  const auto requests = static_cast<std::size_t>(std::count(once.begin(), once.end(), '\n'));
  // A recording of two updates replayed as one.
  std::ofstream(dir_ / "twice.jsonl", std::ios::binary) << once << once;
  const ProgramRun twice =
      Corvane("update --yes --replay '" + (dir_ / "twice.jsonl").string() + "'");
  // The update still completes, but the unused half of the recording makes the exit code 1. With
  // 120 requests per run, for instance, the message would read "120 of its 240".
  EXPECT_EQ(twice.exit_code, 1);
  EXPECT_THAT(twice.out, HasSubstr(kUpdateCompleteText));
  EXPECT_THAT(twice.err,
              HasSubstr("the replay ended with " + std::to_string(requests) + " of its " +
                        std::to_string(2 * requests) + " recorded requests unused"));
  // An update's recording replayed by a check: the check does less than was recorded.
  const ProgramRun check = Corvane("check --replay '" + trace.string() + "'");
  EXPECT_EQ(check.exit_code, 1);
  EXPECT_THAT(check.err, HasSubstr("recorded requests unused"));
}

TEST_F(CorvaneFwTest, ATraceGivenAsTheReplayedRecordingIsRefusedBeforeItIsTouched) {
  const fs::path trace = dir_ / "check.jsonl";
  Corvane("check --simulate nvme-outdated --trace '" + trace.string() + "'");
  const std::string recording = ReadFile(trace);
  ASSERT_FALSE(recording.empty());
  fs::create_symlink(trace, dir_ / "link.jsonl");
  fs::create_hard_link(trace, dir_ / "hard.jsonl");
  // The replayed recording itself, a symbolic link to it and a hard link to it are each refused as
  // the trace with exit 2. The recording's bytes stay unchanged.
  for (const char* name : {"check.jsonl", "link.jsonl", "hard.jsonl"}) {
    const ProgramRun run =
        Corvane("check --replay '" + trace.string() + "' --trace '" + (dir_ / name).string() + "'");
    EXPECT_EQ(run.exit_code, 2) << name;
    EXPECT_THAT(run.err, HasSubstr("is the recording given to --replay")) << name;
    EXPECT_EQ(ReadFile(trace), recording) << name;
  }
}

// A replay reads only a regular file: a pipe (--replay /dev/stdin fed without end), a FIFO, a
// device or a folder is refused before anything is read from it.
TEST_F(CorvaneFwTest, AReplayIsReadOnlyFromARegularFile) {
  const fs::path fifo = dir_ / "fifo.jsonl";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const auto& [file, refusal] :
       {std::pair{dir_, std::string(kFileIsFolderText)},
        std::pair{fifo, std::string(kFileNotRegularText)},
        std::pair{fs::path("/dev/zero"), std::string(kFileNotRegularText)}}) {
    // A replay that is not a regular file fails with exit 1, and the error puts a space, not a
    // colon, between the path and the refusal.
    const ProgramRun run = Corvane("check --replay '" + file.string() + "'");
    EXPECT_EQ(run.exit_code, 1) << file;
    EXPECT_EQ(run.err, "corvane-fw: " + file.string() + " " + refusal + "\n");
  }
  // sh passes the program's path as $0. `yes` feeds an endless pipe, and the program gets
  // /dev/stdin as its replay, which is that pipe.
  const ProgramRun piped = RunProgram(
      "/bin/sh",
      "-c 'yes | \"$0\" check --replay /dev/stdin' '" + std::string(CORVANE_FW_PROGRAM) + "'",
      dir_);
  EXPECT_EQ(piped.exit_code, 1);
  EXPECT_THAT(piped.err, HasSubstr("/dev/stdin " + std::string(kFileNotRegularText)));
}

// A trace is a new file for the user alone; a symbolic link in its place (planted in a shared
// folder) is refused, and what it points to is left as it is.
TEST_F(CorvaneFwTest, ATraceIsTheUsersAloneAndNeverWrittenThroughALink) {
  const fs::path trace = dir_ / "trace.jsonl";
  std::ofstream(trace) << "an older trace\n";
  // The older trace is readable by group and others (0644) before the run.
  fs::permissions(trace, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                             fs::perms::others_read);
  ASSERT_EQ(Corvane("check --simulate nvme-outdated --trace '" + trace.string() + "'").exit_code,
            3);
  struct stat info {};
  ASSERT_EQ(::stat(trace.c_str(), &info), 0);
  // After the run the trace has mode 0600 and holds none of the older content, so the file was
  // replaced rather than written into.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_THAT(ReadFile(trace), Not(HasSubstr("an older trace")));

  const fs::path precious = dir_ / "precious";
  std::ofstream(precious) << "keep me";
  fs::create_symlink(precious, dir_ / "link.jsonl");
  const ProgramRun run =
      Corvane("check --simulate nvme-outdated --trace '" + (dir_ / "link.jsonl").string() + "'");
  // A trace path that is a symbolic link fails with exit 1 and names the link. The file it points
  // to keeps its content.
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, "corvane-fw: cannot write the trace file " + (dir_ / "link.jsonl").string() +
                         ": it " + std::string(kFileIsLinkText) + "\n");
  EXPECT_EQ(ReadFile(precious), "keep me");
}

TEST_F(CorvaneFwTest, TheStateFolderIsCreatedForTheUserAlone) {
  // The state home does not exist before the run, so the update itself must create both folders.
  ASSERT_FALSE(fs::exists(StateHome()));
  ASSERT_EQ(Corvane("update --yes --simulate nvme-outdated").exit_code, 0);
  for (const fs::path& folder : {StateHome(), BackupFolder()}) {
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0) << folder;
    // Both the state home and its corvane folder get mode 0700, whatever the umask of the run
    // would give.
    EXPECT_EQ(info.st_mode & 07777, 0700u) << folder;
  }
}

// The name of an enclosure comes from its INQUIRY data, which is the device's to say.
TEST_F(CorvaneFwTest, ADevicesNameIsPrintedEscaped) {
  const fs::path trace = dir_ / "check.jsonl";
  Corvane("check --simulate nvme-outdated --trace '" + trace.string() + "'");
  std::string text = ReadFile(trace);
  // The vendor's last character, a space in every INQUIRY answer, becomes ESC.
  const std::string vendor = HexEncode(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>("CORVANE "), 8));
  ASSERT_NE(text.find(vendor), std::string::npos);
  for (std::size_t at; (at = text.find(vendor)) != std::string::npos;) {
    // Only those two hex digits are replaced with "1b", so every INQUIRY answer in the replay
    // carries an escape character at that spot.
    text.replace(at + 14, 2, "1b");
  }
  std::ofstream(dir_ / "escape.jsonl", std::ios::binary) << text;
  const ProgramRun run = Corvane("check --replay '" + (dir_ / "escape.jsonl").string() + "'");
  // The name is printed with the escape as \x1b, and no raw escape byte reaches standard output.
  EXPECT_THAT(run.out, HasSubstr("<<USB>> CORVANE\\x1bLUMA NVMe SSD"));
  EXPECT_EQ(run.out.find('\x1b'), std::string::npos);
}

// More simulated enclosures than a scan finds would only be left out of the list unsaid.
TEST_F(CorvaneFwTest, MoreSimulatedEnclosuresThanAScanFindsAreAUsageError) {
  std::string sixteen;
  // This builds sixteen " --simulate nvme-current" options, each with a leading space, so the
  // words stay apart.
  for (int i = 0; i < 16; ++i) sixteen += " --simulate nvme-current";
  const ProgramRun listed = Corvane("list" + sixteen);
  EXPECT_EQ(listed.exit_code, 0);
  // Sixteen enclosures are listed with paths #1 to #16 and exit 0.
  EXPECT_THAT(listed.out, HasSubstr("path:     sim:usbstor#16\n"));
  EXPECT_THAT(listed.out, Not(HasSubstr("path:     sim:usbstor#17\n")));
  // A seventeenth is a usage error with exit 2. Nothing goes to standard output, and a single line
  // gives the count and the limit.
  const ProgramRun refused = Corvane("list" + sixteen + " --simulate nvme-current");
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err,
            "corvane-fw: --simulate names 17 enclosures, but a scan finds at most 16\n");
}

TEST_F(CorvaneFwTest, AnUpdateWhoseTraceCannotBeWrittenStillSaysItCompleted) {
  // Files may grow to 50 KiB: the trace takes the scan and the check, then fills up during the
  // download (a full disk). The update itself goes on.
  const fs::path trace = dir_ / "trace.jsonl";
  const ProgramRun run = RunProgram(
      CORVANE_FW_PROGRAM, "update --yes --simulate nvme-outdated --trace '" + trace.string() + "'",
      dir_, "trap '' XFSZ; ulimit -f 100; XDG_STATE_HOME='" + StateHome().string() + "'");
  // The update still completes and prints its usual last lines, but the lost trace makes the exit
  // code 1.
  EXPECT_EQ(run.exit_code, 1);
  const std::vector<std::string> lines = run.OutLines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 3], kUpdateCompleteText);
  EXPECT_EQ(lines.back(), kReplugAdvice);
  EXPECT_THAT(run.err, HasSubstr("cannot write the trace file " + trace.string()));
}

TEST_F(CorvaneFwTest, JsonPrintsOneDocumentAlsoForAnError) {
  // Each case fails before any device is reached: /dev/zero is not a regular file, and dir_ is a
  // folder.
  for (const std::string& arguments : {std::string("check --json --replay /dev/zero"),
                                       std::string("list --json --replay /dev/zero"),
                                       "check --json --replay '" + dir_.string() + "'"}) {
    const ProgramRun run = Corvane(arguments);
    // Exit 1 still comes with one JSON object on standard output, outcome "error". Its error text
    // is not the no-supported-device text.
    EXPECT_EQ(run.exit_code, 1) << arguments;
    const nlohmann::json document = nlohmann::json::parse(run.out, nullptr, false);
    ASSERT_TRUE(document.is_object()) << arguments << ": " << run.out;
    EXPECT_EQ(document["format"], 1);
    EXPECT_EQ(document["outcome"], "error");
    EXPECT_THAT(document["error"].get<std::string>(), Not(HasSubstr(kNoSupportedDeviceText)));
  }
}

// ---- every scenario's update: the outcome as data and in words ----

// The keys of the update document and of its reason, in order, as docs/corvane-fw.md lists them.
std::vector<std::string> KeysOf(const nlohmann::ordered_json& object) {
  std::vector<std::string> keys;
  // items() visits the keys in stored order. ordered_json keeps the order in which the program
  // wrote them, so the comparison checks order, not just presence.
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

// All thirteen keys are expected in every update document, null where they do not apply.
const std::vector<std::string> kUpdateKeys = {"format",
                                              "command",
                                              "outcome",
                                              "status",
                                              "picture",
                                              "device",
                                              "version_before",
                                              "version_installed",
                                              "written",
                                              "reason",
                                              "configuration_backup",
                                              "messages",
                                              "error"};
// All sixteen keys are expected whenever a reason object is present.
const std::vector<std::string> kReasonKeys = {"step",
                                              "attempt",
                                              "piece",
                                              "piece_count",
                                              "loader_try",
                                              "difference_offset",
                                              "descriptor",
                                              "request",
                                              "adapter_limit",
                                              "image_fault",
                                              "battery_percent",
                                              "written",
                                              "block_rewritten",
                                              "text",
                                              "written_text",
                                              "advice"};

// True when the trace holds a request that sends firmware: a WRITE BUFFER with data.
bool SentFirmware(const std::string& trace) {
  // Either of two WRITE BUFFER forms counts as sending firmware.
  return trace.find("\"cdb\":\"3b0e") != std::string::npos ||
         trace.find("\"cdb\":\"3b06") != std::string::npos;
}

struct ScenarioCase {
  const char* scenario;
  const char* outcome;  // the update document's
  int exit_code;
  bool written;
  // A null step means the document's reason must be null.
  const char* step;    // the reason's; nullptr: no reason
  // The advice must also equal the reason's "advice" field in the JSON run.
  std::string advice;  // the last line on standard error; empty: none
};

class UpdateScenarioTest : public CorvaneFwTest,
                           public ::testing::WithParamInterface<ScenarioCase> {};

TEST_P(UpdateScenarioTest, SaysHowItEndedInWordsAndAsData) {
  const ScenarioCase& c = GetParam();
  const fs::path trace = dir_ / "trace.jsonl";
  // The JSON run also writes a trace, so whether firmware was sent is judged by the requests, not
  // only by the document's "written" flag.
  const ProgramRun json_run = Corvane(std::string("update --yes --json --simulate ") + c.scenario +
                                      " --trace '" + trace.string() + "'");
  EXPECT_EQ(json_run.exit_code, c.exit_code) << json_run.out << json_run.err;
  EXPECT_EQ(SentFirmware(ReadFile(trace)), c.written);
  const nlohmann::ordered_json document =
      nlohmann::ordered_json::parse(json_run.out, nullptr, false);
  // Standard output must parse as one object, so no other text may be printed beside it.
  ASSERT_TRUE(document.is_object()) << "one document, nothing else: " << json_run.out;
  EXPECT_EQ(KeysOf(document), kUpdateKeys);
  EXPECT_EQ(document["command"], "update");
  EXPECT_EQ(document["outcome"], c.outcome);
  EXPECT_EQ(document["written"], c.written);
  const bool complete = std::string(c.outcome) == "complete";
  // version_installed is set only for a complete update, and null for every other outcome.
  EXPECT_EQ(document["version_installed"].is_null(), !complete);
  if (c.step == nullptr) {
    EXPECT_TRUE(document["reason"].is_null()) << document["reason"];
  } else {
    ASSERT_TRUE(document["reason"].is_object());
    EXPECT_EQ(KeysOf(document["reason"]), kReasonKeys);
    EXPECT_EQ(document["reason"]["step"], c.step);
    EXPECT_EQ(document["reason"]["advice"], c.advice);
  }

  // The same run for a person: the window's result, then why, what was written and what to do.
  const ProgramRun run = Corvane(std::string("update --yes --simulate ") + c.scenario);
  EXPECT_EQ(run.exit_code, c.exit_code);
  // Cases without advice end here, with no line on standard error prefixed by the program's name.
  if (c.advice.empty()) {
    EXPECT_THAT(run.err, Not(HasSubstr("corvane-fw:"))) << run.err;
    return;
  }
  EXPECT_EQ(run.LastLine(), kUpdateFailText);
  const std::string reason = document["reason"]["text"];
  const std::string written = document["reason"]["written_text"];
  // The human run prints the document's reason text, its written text and the advice, in that
  // order, on adjacent lines.
  EXPECT_THAT(run.err, HasSubstr("corvane-fw: " + reason + "\ncorvane-fw: " + written +
                                 "\ncorvane-fw: " + c.advice + "\n"));
  // The written text is one of the two nothing-sent texts exactly when no firmware was sent. A run
  // that sent firmware must say something else was written.
  EXPECT_EQ(written == kNothingWrittenText || written == kOnlyBlockRewrittenText, !c.written)
      << written;
}

// The table holds fourteen scenarios, the count EveryScenarioIsInTheUpdateTable expects from
// --help. Every failed run exits 1, while device_busy (8) and not_written (10) exit before
// writing.
INSTANTIATE_TEST_SUITE_P(
    EveryScenario, UpdateScenarioTest,
    ::testing::Values(
        ScenarioCase{"nvme-outdated", "complete", 0, true, nullptr, ""},
        ScenarioCase{"nvme-current", "no_outdated_device", 0, false, nullptr, ""},
        ScenarioCase{"nvme-loader", "complete", 0, true, nullptr, ""},
        ScenarioCase{"sata-outdated", "complete", 0, true, nullptr, ""},
        ScenarioCase{"sata-current", "up_to_date", 0, false, nullptr, ""},
        ScenarioCase{"sata-loader", "not_supported", 4, false, nullptr, ""},
        ScenarioCase{"not-corvane", "not_supported", 4, false, nullptr, ""},
        ScenarioCase{
            "nvme-refuse-piece", "failed", 1, true, "piece",
            std::string(kRunAgainNowCommandLine) + " " + std::string(kKtb716LoaderModeAdvice)},
        ScenarioCase{"nvme-bad-readback", "failed", 1, true, "comparison",
                     std::string(kRunAgainNowCommandLine) + " " + std::string(kVerifyAgainAdvice)},
        ScenarioCase{"nvme-unplug", "failed", 1, true, "piece", std::string(kKtb716GoneAdvice)},
        ScenarioCase{"sata-unplug", "failed", 1, true, "piece",
                     std::string(kKtb704CutFatalAdvice) + " " + std::string(kKtb704RepairAdvice)},
        ScenarioCase{"nvme-unlisted", "complete", 0, true, nullptr, ""},
        ScenarioCase{"nvme-busy", "device_busy", 8, false, "busy_disk",
                     std::string(kBusyDiskAdvice)},
        ScenarioCase{"nvme-small-adapter", "not_written", 10, false, "adapter_limit",
                     std::string(kAnotherPortAdvice)}),
    [](const auto& test) {
      // The names are made the same way as by ScenarioNamer: hyphens become underscores.
      std::string name = test.param.scenario;
      std::replace(name.begin(), name.end(), '-', '_');
      return name;
    });

TEST_F(CorvaneFwTest, EveryScenarioIsInTheUpdateTable) {
  const ProgramRun run = Corvane("--help");
  std::size_t listed = 0;
  // Each help line that starts with two spaces and a scenario prefix adds one, since a bool adds
  // as 0 or 1. Fourteen such lines match the fourteen rows of the table above.
  for (const std::string& line : run.OutLines())
    listed +=
        line.starts_with("  nvme-") || line.starts_with("  sata-") || line.starts_with("  not-");
  EXPECT_EQ(listed, 14u) << "a new scenario belongs in UpdateScenarioTest";
}

TEST_F(CorvaneFwTest, UpdateJsonNamesTheDeviceBothVersionsAndTheCopy) {
  const ProgramRun run = Corvane("update --yes --json --simulate nvme-outdated");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const nlohmann::json document = nlohmann::json::parse(run.out);
  EXPECT_EQ(document["status"], kUpdateCompleteText);
  // A complete update shows the "GOOD" picture, against "UPDATE" for a check that offers one.
  EXPECT_EQ(document["picture"], "GOOD");
  EXPECT_EQ(document["device"]["path"], "sim:usbstor#1");
  EXPECT_EQ(document["version_before"], nlohmann::json({0, 2, 0, 8}));
  EXPECT_EQ(document["version_installed"], nlohmann::json({0, 2, 1, 2}));
  ASSERT_EQ(KeptCopies().size(), 1u);
  // The document names the same copy file the state folder holds, and error is null.
  EXPECT_EQ(document["configuration_backup"], KeptCopies()[0].string());
  EXPECT_TRUE(document["error"].is_null());
}

TEST_F(CorvaneFwTest, ALowBatteryIsAReasonInTheDocumentToo) {
  const ProgramRun run =
      Corvane("update --yes --json --simulate nvme-outdated --simulate-power battery:10");
  // Exit 9 is the low-battery refusal. The document carries the battery level and the charger
  // advice in its reason.
  EXPECT_EQ(run.exit_code, 9);
  const nlohmann::json document = nlohmann::json::parse(run.out);
  EXPECT_EQ(document["outcome"], "low_battery");
  EXPECT_EQ(document["written"], false);
  EXPECT_EQ(document["reason"]["step"], "power");
  EXPECT_EQ(document["reason"]["battery_percent"], 10);
  EXPECT_EQ(document["reason"]["advice"], kChargerAdvice);
}

TEST_F(CorvaneFwTest, RestoreJsonIsAnUpdateDocument) {
  // --json comes before the file path, and the file does not exist.
  const ProgramRun run = Corvane(
      "restore-config --yes --json /no/such/copy.json --simulate "
      "nvme-current");
  EXPECT_EQ(run.exit_code, 7);
  const nlohmann::json document = nlohmann::json::parse(run.out);
  // A restore writes an update document with command "restore-config". A missing file gives
  // outcome bad_backup, and the error names the path.
  EXPECT_EQ(document["command"], "restore-config");
  EXPECT_EQ(document["outcome"], "bad_backup");
  EXPECT_THAT(document["error"].get<std::string>(), HasSubstr("/no/such/copy.json"));
  EXPECT_EQ(document["written"], false);
}

// ---- no signal cuts an update short ----

// Starts the program with `arguments`, its output in files of `dir`; returns its process id.
pid_t StartProgram(const std::vector<std::string>& arguments, const fs::path& dir,
                   const fs::path& state_home) {
  // Standard output and error go to files in `dir`, and standard input reads /dev/null, so the
  // program has no terminal. The parent gets the child's id, or -1 if the fork failed.
  const pid_t child = ::fork();
  if (child == 0) {
    ::setenv("XDG_STATE_HOME", state_home.c_str(), 1);
    std::freopen((dir / "out").c_str(), "w", stdout);
    std::freopen((dir / "err").c_str(), "w", stderr);
    std::freopen("/dev/null", "r", stdin);
    ExecCorvane(arguments);
  }
  return child;
}

bool WaitForText(const fs::path& file, std::string_view text) {
  // The file is polled up to 1000 times, 10 ms apart, so the wait gives up after about ten
  // seconds.
  for (int i = 0; i < 1000; ++i) {
    if (ReadFile(file).find(text) != std::string::npos) return true;
    ::usleep(10'000);
  }
  return false;
}

TEST_F(CorvaneFwTest, SignalsDuringAPacedUpdateAreHeldUntilItsResult) {
  const fs::path trace = dir_ / "trace.jsonl";
  const pid_t child = StartProgram({"update", "--yes", "--simulate", "nvme-outdated",
                                    "--simulate-pace", "10", "--trace", trace.string()},
                                   dir_, StateHome());
  ASSERT_GT(child, 0);
  // A paced update is waited on until it reaches 20% progress, so the signals arrive while writing
  // is under way.
  ASSERT_TRUE(WaitForText(dir_ / "out", "Progress: 20%")) << ReadFile(dir_ / "out");
  ::kill(child, SIGINT);
  // SIGTERM and SIGHUP are sent only after the first notice is printed, to show that later signals
  // add no second notice.
  ASSERT_TRUE(WaitForText(dir_ / "err", kStopNoticeIntro)) << ReadFile(dir_ / "err");
  ::kill(child, SIGTERM);
  ::kill(child, SIGHUP);
  int status = 0;
  ::waitpid(child, &status, 0);

  // The program must end by itself with exit 0, not by a signal. The notice appears exactly once
  // and is prefixed with the program's name.
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string out = ReadFile(dir_ / "out");
  const std::string err = ReadFile(dir_ / "err");
  EXPECT_THAT(out, HasSubstr(std::string(kUpdateCompleteText) + "\n"));
  EXPECT_EQ(err.find(kStopNoticeIntro), err.rfind(kStopNoticeIntro)) << "noticed once: " << err;
  EXPECT_THAT(err, HasSubstr("corvane-fw" + std::string(kStopNoticeIntro)));
  // Every piece went out once and came back: nothing was cut or sent twice.
  const std::string requests = ReadFile(trace);
  std::size_t pieces = 0;
  for (std::size_t at = requests.find("\"cdb\":\"3b0e"); at != std::string::npos;
       at = requests.find("\"cdb\":\"3b0e", at + 1)) {
    ++pieces;
  }
  // Every piece request counted in the trace confirms the download ran to its end unbroken.
  EXPECT_EQ(pieces, 65u);
}

TEST_F(CorvaneFwTest, ASignalBeforeAnythingIsWrittenEndsTheProgramAsUsual) {
  // Confirming on no terminal: the program waits for nothing, so a signal during the scan ends
  // it; here the pace keeps the scan running long enough to be stopped.
  const pid_t child = StartProgram(
      {"check", "--simulate", "nvme-outdated", "--simulate-pace", "200"}, dir_, StateHome());
  ASSERT_GT(child, 0);
  ::usleep(100'000);
  ::kill(child, SIGINT);
  int status = 0;
  ::waitpid(child, &status, 0);
  // With nothing written yet, SIGINT ends the program as a signal would, and no stop notice is
  // printed.
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(ReadFile(dir_ / "err").find(kStopNoticeIntro), std::string::npos);
}

// ---- usage in JSON ----

TEST_F(CorvaneFwTest, UsageErrorsWithJsonPrintTheUsageDocument) {
  // Each case is a usage error, including a wrong command, an unknown option, an unknown scenario
  // and an unknown supply. Under --json each gives one object with outcome usage_error and a
  // non-empty error, plus text on standard error, all with exit 2.
  for (const char* arguments :
       {"update --json --simulate nvme-current", "restore-config --json x.json", "updat --json",
        "list --json --bogus", "check --json --simulate no-such-scenario",
        "check --json --simulate nvme-current --simulate-power dc"}) {
    const ProgramRun run = Corvane(arguments);
    EXPECT_EQ(run.exit_code, 2) << arguments;
    const nlohmann::json document = nlohmann::json::parse(run.out, nullptr, false);
    ASSERT_TRUE(document.is_object()) << arguments << ": " << run.out;
    EXPECT_EQ(document["outcome"], "usage_error") << arguments;
    EXPECT_NE(document["error"], "") << arguments;
    EXPECT_NE(run.err, "") << arguments;
  }
}

TEST_F(CorvaneFwTest, AnUnknownCommandIsNamedWithTheNearestOne) {
  // The mistyped command comes after a global option, so options are parsed before the command is
  // looked up.
  const ProgramRun run = Corvane("--simulate nvme-outdated updte --yes");
  EXPECT_EQ(run.exit_code, 2);
  // The message quotes the unknown word and suggests the nearest command, and nothing goes to
  // standard output.
  EXPECT_THAT(run.err,
              HasSubstr("corvane-fw: unknown command \"updte\"; did you mean \"update\"?"));
  EXPECT_EQ(run.out, "");
}

// ---- the check, for what comes after it ----

TEST_F(CorvaneFwTest, AnOfferOnATerminalSaysWhatToType) {
  // Nothing is typed, since a check asks no question. On a terminal it adds a line that repeats
  // the global options as given, followed by the update command.
  const ProgramRun run = CorvaneOnTerminal({"--simulate", "nvme-outdated", "check"}, "");
  EXPECT_EQ(run.exit_code, 3) << run.out;
  EXPECT_THAT(run.out, HasSubstr(std::string(kNvmeUpdateOfferText) +
                                 "\r\nRun corvane-fw --simulate nvme-outdated update to install "
                                 "it.\r\n"));
}

TEST_F(CorvaneFwTest, ACheckWhoseUpdateCannotSucceedHereSaysSo) {
  // The update is offered (exit 3), but standard error explains why it cannot succeed on this
  // adapter.
  const ProgramRun run = Corvane("check --simulate nvme-small-adapter");
  EXPECT_EQ(run.exit_code, 3);
  EXPECT_EQ(run.LastLine(), kNvmeUpdateOfferText);
  EXPECT_THAT(run.err, HasSubstr(std::string(kUpdateCannotSucceedText)));
  EXPECT_THAT(run.err,
              HasSubstr(TransferTooLargeReason(LargeRequest::kLoaderDownload, 65536, 32768)));

  const ProgramRun json = Corvane("check --json --simulate nvme-small-adapter");
  const nlohmann::json document = nlohmann::json::parse(json.out);
  // In JSON the obstacle appears as update_hindrance, with step adapter_limit and the limit in
  // bytes. For nvme-loader it is null.
  EXPECT_EQ(document["update_hindrance"]["step"], "adapter_limit");
  EXPECT_EQ(document["update_hindrance"]["adapter_limit"], 32768);
  EXPECT_TRUE(
      nlohmann::json::parse(Corvane("check --json --simulate nvme-loader").out)["update_hindrance"]
          .is_null());
}

// ---- usage ----

TEST_F(CorvaneFwTest, UsageErrorsExitWithTwo) {
  // Every case exits 2 with an empty standard output and a message on standard error. The cases
  // are no command, an unknown one, an unknown scenario, --simulate combined with --replay, --yes
  // on list, a stray word, and an empty file name.
  for (const char* arguments :
       {"", "frobnicate", "check --simulate no-such-scenario",
        "check --simulate nvme-current --replay x.jsonl", "list --yes",
        "check --simulate nvme-outdated sata-current",
        // An empty file name would quietly mean the machine's own devices, or no trace.
        "check --replay ''", "check --simulate nvme-current --trace ''"}) {
    const ProgramRun run = Corvane(arguments);
    EXPECT_EQ(run.exit_code, 2) << arguments;
    EXPECT_EQ(run.out, "") << arguments;
    EXPECT_NE(run.err, "") << arguments;
  }
}

TEST_F(CorvaneFwTest, HelpListsTheCommandsExitCodesAndScenarios) {
  const ProgramRun run = Corvane("--help");
  EXPECT_EQ(run.exit_code, 0);
  // The help must name every command and option, the exit-code table with its lines for codes 3, 7
  // and 9, and a scenario.
  for (const char* part :
       {"list", "check", "update", "restore-config", "--simulate", "--trace", "--replay",
        "Exit codes:", "  3  check: an update is available", "  7  restore-config",
        "  9  update or restore-config", "--simulate-power", "nvme-unplug"}) {
    EXPECT_THAT(run.out, HasSubstr(part));
  }
}

TEST_F(CorvaneFwTest, VersionNamesTheProgram) {
  const ProgramRun run = Corvane("--version");
  EXPECT_EQ(run.exit_code, 0);
  // Only the name and the major version 1 are checked.
  EXPECT_THAT(run.out, HasSubstr("corvane-fw 1."));
}

TEST_F(CorvaneFwTest, AMissingReplayFileFails) {
  const ProgramRun run = Corvane("check --replay '" + (dir_ / "none.jsonl").string() + "'");
  EXPECT_EQ(run.exit_code, 1);
  // A missing replay file exits 1, with a single line giving the path and "does not exist".
  EXPECT_EQ(run.err, "corvane-fw: " + (dir_ / "none.jsonl").string() + " does not exist\n");
}

}  // namespace
}  // namespace corvane::corvane_fw_test
