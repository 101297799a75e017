// Runs the corvane-fw program itself, as a user or a script would, and checks what it prints and
// its exit code.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "app/window_texts.h"
#include "linux/program_run.h"
#include "update/sample_firmware_guard.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using ::corvane::testing::ProgramRun;
using ::corvane::testing::ReadFile;
using ::corvane::testing::RunProgram;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr std::string_view kReplugAdvice =
    "Unplug the enclosure and connect it again to start the new firmware.";

class CorvaneFwTest : public ::corvane::testing::ProgramTest {
 protected:
  // Runs the program with `arguments` (shell words), standard input from /dev/null: no terminal.
  ProgramRun Corvane(const std::string& arguments) {
    return RunProgram(CORVANE_FW_PROGRAM, arguments, dir_);
  }
};

// ---- check, one scenario at a time ----

struct CheckCase {
  const char* scenario;
  std::string_view status;
  int exit_code;
};

class CheckScenarioTest : public CorvaneFwTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(CheckScenarioTest, PrintsTheWindowsStatusTextAndItsExitCode) {
  const CheckCase& c = GetParam();
  const ProgramRun run = Corvane(std::string("check --simulate ") + c.scenario);
  EXPECT_EQ(run.LastLine(), c.status) << run.out << run.err;
  EXPECT_EQ(run.exit_code, c.exit_code) << run.out << run.err;
  EXPECT_EQ(run.err, "");
}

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
                                           CheckCase{"nvme-unplug", kNvmeUpdateOfferText, 3}),
                         [](const auto& test) {
                           std::string name = test.param.scenario;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

TEST_F(CorvaneFwTest, CheckPrintsTheDeviceBeforeTheStatus) {
  const ProgramRun run = Corvane("check --simulate nvme-outdated");
  EXPECT_THAT(run.OutLines(),
              ElementsAre("<<USB>> CORVANE LUMA NVMe SSD   ", "  path:     sim:usbstor#1",
                          "  chip:     KTB716 (family 22), revision 1", "  firmware: 0.2.0.8",
                          std::string(kNvmeUpdateOfferText)));
}

TEST_F(CorvaneFwTest, SeveralEnclosuresAskToLeaveOnlyOne) {
  const ProgramRun run = Corvane("check --simulate nvme-outdated --simulate sata-current");
  EXPECT_EQ(run.exit_code, 5);
  EXPECT_THAT(run.out, HasSubstr(std::string(kSeveralDevicesText) + "\n"));
  EXPECT_THAT(run.out, Not(HasSubstr("firmware:")));  // no check, so no version was read
}

// ---- JSON ----

TEST_F(CorvaneFwTest, ListJsonHasTheDocumentedShape) {
  const ProgramRun run = Corvane("list --json --simulate nvme-outdated --simulate sata-loader");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const nlohmann::json document = nlohmann::json::parse(run.out);
  EXPECT_EQ(document["format"], 1);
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
  EXPECT_EQ(run.exit_code, 3) << run.err;
  const nlohmann::json document = nlohmann::json::parse(run.out);
  EXPECT_EQ(document["format"], 1);
  EXPECT_EQ(document["outcome"], "update_available");
  EXPECT_EQ(document["status"], kSataUpdateOfferText);
  EXPECT_EQ(document["update_offered"], true);
  EXPECT_EQ(document["picture"], "UPDATE");
  EXPECT_EQ(document["checked_path"], "sim:usbstor#1");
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
           {"--replay /dev/null", "no_device"},
       }) {
    const ProgramRun run = Corvane("check --json " + c.arguments);
    const nlohmann::json document = nlohmann::json::parse(run.out, nullptr, false);
    ASSERT_FALSE(document.is_discarded()) << c.arguments << run.out << run.err;
    EXPECT_EQ(document["outcome"], c.outcome) << c.arguments;
    EXPECT_EQ(document["update_offered"], false) << c.arguments;
  }
}

// ---- update ----

struct CompleteCase {
  const char* scenario;
};

class UpdateCompleteTest : public CorvaneFwTest,
                           public ::testing::WithParamInterface<CompleteCase> {};

TEST_P(UpdateCompleteTest, CompletesAndAsksForAReconnect) {
  const ProgramRun run = Corvane(std::string("update --yes --simulate ") + GetParam().scenario);
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  const std::vector<std::string> lines = run.OutLines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 2], kUpdateCompleteText);
  EXPECT_EQ(lines.back(), kReplugAdvice);
  EXPECT_THAT(run.out, HasSubstr("Progress: 100%\n"));
  // A build that carries sample firmware says so before it writes any.
  EXPECT_EQ(run.err, FirmwareIsSample() ? std::string(kSampleFirmwareNotice) + "\n" : "");
}

INSTANTIATE_TEST_SUITE_P(Scenarios, UpdateCompleteTest,
                         ::testing::Values(CompleteCase{"nvme-outdated"},
                                           CompleteCase{"sata-outdated"},
                                           CompleteCase{"nvme-loader"}),
                         [](const auto& test) {
                           std::string name = test.param.scenario;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

struct FailCase {
  const char* scenario;
};

class UpdateFailTest : public CorvaneFwTest, public ::testing::WithParamInterface<FailCase> {};

TEST_P(UpdateFailTest, EndsInUpdateFail) {
  const ProgramRun run = Corvane(std::string("update --yes --simulate ") + GetParam().scenario);
  EXPECT_EQ(run.LastLine(), kUpdateFailText) << run.out << run.err;
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_THAT(run.out, HasSubstr(std::string(kUpdatingText) + "\n"));
  EXPECT_THAT(run.out, Not(HasSubstr(kReplugAdvice)));
}

INSTANTIATE_TEST_SUITE_P(Faults, UpdateFailTest,
                         ::testing::Values(FailCase{"nvme-refuse-piece"},
                                           FailCase{"nvme-bad-readback"}, FailCase{"nvme-unplug"}),
                         [](const auto& test) {
                           std::string name = test.param.scenario;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

TEST_F(CorvaneFwTest, UpdateWithoutAnOfferPrintsTheCheckAndUpdatesNothing) {
  struct Case {
    const char* scenario;
    std::string_view status;
    int exit_code;
  };
  for (const Case& c :
       {Case{"nvme-current", kNoOutdatedDeviceText, 0}, Case{"sata-current", kUpToDateText, 0},
        Case{"sata-loader", kNoSupportedDeviceText, 4}}) {
    const fs::path trace = dir_ / "trace.jsonl";
    const ProgramRun run = Corvane(std::string("update --yes --simulate ") + c.scenario +
                                   " --trace '" + trace.string() + "'");
    EXPECT_EQ(run.LastLine(), c.status) << c.scenario;
    EXPECT_EQ(run.exit_code, c.exit_code) << c.scenario;
    EXPECT_THAT(ReadFile(trace), Not(HasSubstr("\"cdb\":\"3b"))) << c.scenario;  // no WRITE BUFFER
  }
}

TEST_F(CorvaneFwTest, UpdateWithoutYesAndWithoutTerminalRefusesAndWritesNothing) {
  const fs::path trace = dir_ / "trace.jsonl";
  const ProgramRun run =
      Corvane("update --simulate nvme-outdated --trace '" + trace.string() + "'");
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.LastLine(), kNvmeUpdateOfferText);
  EXPECT_THAT(run.err, HasSubstr("no terminal to confirm it on"));
  EXPECT_THAT(run.err, HasSubstr("--yes"));
  EXPECT_THAT(ReadFile(trace), Not(HasSubstr("\"cdb\":\"3b")));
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
  EXPECT_EQ(replayed.out, recorded.out);
  EXPECT_EQ(replayed.exit_code, recorded.exit_code);
  EXPECT_EQ(replayed.err, recorded.err);
}

TEST_F(CorvaneFwTest, AReplayAgainstAChangedRequestFailsClearly) {
  const fs::path trace = dir_ / "check.jsonl";
  Corvane("check --simulate nvme-outdated --trace '" + trace.string() + "'");
  // The program asks the scanned device first for INQUIRY with 40 bytes; the changed recording
  // holds 36 bytes in request 1.
  std::string text = ReadFile(trace);
  const std::string inquiry = "\"cdb\":\"120000002800000000000000\",\"len\":40";
  ASSERT_EQ(text.find(inquiry), text.find("\"cdb\""));
  text.replace(text.find(inquiry), inquiry.size(),
               "\"cdb\":\"120000002400000000000000\",\"len\":36");
  const std::size_t data = text.find("\"data\":\"") + 8;
  text.erase(data, 8);  // 36 bytes of data instead of 40
  text.replace(text.find("\"moved\":40"), std::string_view("\"moved\":40").size(), "\"moved\":36");
  std::ofstream(dir_ / "changed.jsonl", std::ios::binary) << text;

  const ProgramRun run = Corvane("check --replay '" + (dir_ / "changed.jsonl").string() + "'");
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
  const std::string first = ReadFile(trace);
  Corvane("check --simulate nvme-outdated --trace '" + trace.string() + "'");
  EXPECT_EQ(ReadFile(trace), first);
}

TEST_F(CorvaneFwTest, SampleFirmwareIsNeverOfferedToARecordedRealDevice) {
  if (!FirmwareIsSample()) GTEST_SKIP() << "this build carries real firmware";
  const fs::path trace = dir_ / "check.jsonl";
  Corvane("check --simulate nvme-outdated --trace '" + trace.string() + "'");
  std::string text = ReadFile(trace);
  for (std::size_t at; (at = text.find("sim:usbstor#1")) != std::string::npos;) {
    text.replace(at, 13, "usbstor:/dev/sg2");
  }
  std::ofstream(dir_ / "real.jsonl", std::ios::binary) << text;
  const ProgramRun run = Corvane("update --yes --replay '" + (dir_ / "real.jsonl").string() + "'");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.LastLine(), kNvmeUpdateOfferText);
  EXPECT_THAT(run.err, HasSubstr(kSampleFirmwareRefusal));
}

// ---- usage ----

TEST_F(CorvaneFwTest, UsageErrorsExitWithTwo) {
  for (const char* arguments :
       {"", "frobnicate", "check --simulate no-such-scenario",
        "check --simulate nvme-current --replay x.jsonl", "update --json --simulate nvme-current",
        "list --yes", "check --simulate nvme-outdated sata-current"}) {
    const ProgramRun run = Corvane(arguments);
    EXPECT_EQ(run.exit_code, 2) << arguments;
    EXPECT_EQ(run.out, "") << arguments;
    EXPECT_NE(run.err, "") << arguments;
  }
}

TEST_F(CorvaneFwTest, HelpListsTheCommandsExitCodesAndScenarios) {
  const ProgramRun run = Corvane("--help");
  EXPECT_EQ(run.exit_code, 0);
  for (const char* part : {"list", "check", "update", "--simulate", "--trace", "--replay",
                           "Exit codes:", "  3  check: an update is available", "nvme-unplug"}) {
    EXPECT_THAT(run.out, HasSubstr(part));
  }
}

TEST_F(CorvaneFwTest, VersionNamesTheProgram) {
  const ProgramRun run = Corvane("--version");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_THAT(run.out, HasSubstr("corvane-fw 1."));
}

TEST_F(CorvaneFwTest, AMissingReplayFileFails) {
  const ProgramRun run = Corvane("check --replay '" + (dir_ / "none.jsonl").string() + "'");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_THAT(run.err, HasSubstr("cannot read"));
}

}  // namespace
}  // namespace corvane
