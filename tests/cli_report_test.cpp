// What corvane-fw says, on its error stream and in its JSON documents, of devices it cannot reach.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/cli/report.h"
#include "app/update_failure.h"
#include "device/device_access.h"

namespace corvane::cli::cli_report_test {
namespace {

using ::testing::ElementsAre;

// A problem of the default kind, which the JSON calls no_rights and for which elevation_helps is
// on; AccessProblemLines turns its remedy into a line of its own with a period added.
AccessProblem NoRights(std::string path) {
  return {path, "/dev/sg2", "read and write access to /dev/sg2", "or join the group \"disk\""};
}

// Only the path and the device node are set; the empty missing and remedy texts are what the JSON
// writes as null, and the kind alone decides the busy wording.
AccessProblem Busy(std::string path) {
  AccessProblem problem{path, "/dev/sg3", "", ""};
  problem.kind = AccessProblemKind::kBusy;
  return problem;
}

// With one problem of each kind the outcome is no_rights, so a device lacking rights decides the
// outcome over a busy one, while each entry keeps its own problem name in the order given.
TEST(AccessJsonTest, NamesEachDeviceAndWhatStandsInTheWay) {
  const nlohmann::ordered_json document =
      AccessJson({NoRights("usbstor:/dev/sg2"), Busy("usbstor:/dev/sg3")}, "run it as root");
  EXPECT_EQ(document["format"], 1);
  EXPECT_EQ(document["outcome"], "no_rights");
  EXPECT_EQ(document["hint"], "run it as root");
  ASSERT_EQ(document["problems"].size(), 2u);
  EXPECT_EQ(document["problems"][0]["path"], "usbstor:/dev/sg2");
  EXPECT_EQ(document["problems"][0]["problem"], "no_rights");
  EXPECT_EQ(document["problems"][0]["missing"], "read and write access to /dev/sg2");
  EXPECT_EQ(document["problems"][1]["problem"], "busy");
  EXPECT_TRUE(document["problems"][1]["missing"].is_null());
  EXPECT_TRUE(document["problems"][1]["remedy"].is_null());
}

// With busy devices alone the outcome turns to device_busy, and an empty hint is written as null,
// like the empty texts of a busy entry.
TEST(AccessJsonTest, OnlyBusyDevicesAreNoRightsProblem) {
  const nlohmann::ordered_json document = AccessJson({Busy("usbstor:/dev/sg3")}, "");
  EXPECT_EQ(document["outcome"], "device_busy");
  EXPECT_TRUE(document["hint"].is_null());
}

// Each device gives a reason line built from "this process lacks " plus its missing text and a
// period; the elevated-run hint follows only while elevation_helps is true, and the remedy comes
// last with a period added.
TEST(AccessProblemLinesTest, AdvisesFullRightsOnlyWhereTheyWouldHelp) {
  const AccessProblem lacking{"usbstor:/dev/sg2", "/dev/sg2", "read and write access",
                              "or join the group"};
  AccessProblem refused_anyway{"usbstor:/dev/sg3", "/dev/sg3", "access that a policy denies",
                               "ask the administrator"};
  // Without this the expected lines would carry ElevatedRunHint as for lacking; with it the hint
  // is dropped and only reason and remedy remain.
  refused_anyway.elevation_helps = false;

  EXPECT_THAT(
      AccessProblemLines({lacking}, "corvane-fw check"),
      ElementsAre("cannot send commands to the device usbstor:/dev/sg2: this process lacks read "
                  "and write access.",
                  ElevatedRunHint("corvane-fw check"), "or join the group."));
  EXPECT_THAT(
      AccessProblemLines({refused_anyway}, "corvane-fw check"),
      ElementsAre("cannot send commands to the device usbstor:/dev/sg3: this process lacks access "
                  "that a policy denies.",
                  "ask the administrator."));
  EXPECT_TRUE(AccessProblemLines({}, "corvane-fw check").empty());
}

// A busy device gives one line ending in kDeviceBusyText and nothing more; mixed with a no-rights
// device, the lines follow the order of the problems and the advice belongs only to the device
// that lacks rights.
TEST(AccessProblemLinesTest, ABusyDeviceIsNamedAsBusyAndGetsNoAdviceAboutRights) {
  EXPECT_THAT(AccessProblemLines({Busy("usbstor:/dev/sg3")}, "corvane-fw check"),
              ElementsAre("cannot send commands to the device usbstor:/dev/sg3: it " +
                          std::string(kDeviceBusyText) + "."));
  EXPECT_THAT(AccessProblemLines({Busy("usbstor:/dev/sg3"), NoRights("usbstor:/dev/sg2")},
                                 "corvane-fw check"),
              ElementsAre(::testing::HasSubstr("sg3: it is in use by another program"),
                          ::testing::HasSubstr("sg2: this process lacks"),
                          ElevatedRunHint("corvane-fw check"), "or join the group \"disk\"."));
  // When every device is busy AccessHint gives an empty text, the same value AccessJson writes as
  // a null hint.
  EXPECT_EQ(AccessHint({Busy("usbstor:/dev/sg3")}, "corvane-fw check"), "");
}

// Only the first occurrence of the word is replaced: in the second case the check right after
// --simulate becomes update and the later one stays, and in the third the options around the word
// keep their places.
TEST(CommandLineWithTest, ReplacesTheCommandWordOnceAndKeepsTheOptions) {
  EXPECT_EQ(CommandLineWith("corvane-fw check", "check", "update"), "corvane-fw update");
  EXPECT_EQ(CommandLineWith("corvane-fw --simulate check check", "check", "update"),
            "corvane-fw --simulate update check");
  EXPECT_EQ(
      CommandLineWith("corvane-fw --simulate nvme-outdated check --verbose", "check", "update"),
      "corvane-fw --simulate nvme-outdated update --verbose");
}

TEST(VersionsTextTest, NamesBothVersionsInOneForm) {
  EXPECT_EQ(VersionsText(FirmwareVersion{0, 2, 0, 8}, FirmwareVersion{0, 2, 1, 2}),
            "0.2.0.8 to 0.2.1.2");
  EXPECT_EQ(VersionsText(std::nullopt, FirmwareVersion{0, 2, 1, 4}),
            "an unknown version to 0.2.1.4");
}

// Trailing blanks of the product are dropped while the vendor's trailing blank stays as the
// separator, so "CORVANE LUMA NVMe SSD   " ends at its last letter before " (sim:usbstor#1)".
TEST(DeviceNameTest, DropsTheNamesTrailingBlanks) {
  const ListedDevice device{"sim:usbstor#1", "<<USB>> ", "CORVANE LUMA NVMe SSD   ", 22, "", ""};
  EXPECT_EQ(DeviceName(device), "<<USB>> CORVANE LUMA NVMe SSD (sim:usbstor#1)");
  // What the device calls itself is escaped, as in the list.
  const ListedDevice odd{"sim:usbstor#1\n", "<<USB>> ", "CORVANE\x1b]0;owned\x07 ", 22, "", ""};
  EXPECT_EQ(DeviceName(odd), "<<USB>> CORVANE\\x1b]0;owned\\x07 (sim:usbstor#1\\x0a)");
}

TEST(ReasonJsonTest, CarriesTheStepTheRequestAndTheWords) {
  UpdateResult result = RefusedAt(UpdateStep::kPiece, 22);
  result.attempt = 2;
  result.piece = 21;
  result.piece_count = 65;
  result.written = true;
  RequestReport request;
  request.operation_code = 0x3B;
  request.end = RequestEnd::kStatus;
  request.scsi_status = 2;
  request.length = 1024;
  // Each sense byte goes into the JSON as a decimal number under key, code and qualifier: 0x0B
  // becomes 11 and 0x03 becomes 3.
  request.sense = SenseData{0x0B, 0x47, 0x03};
  result.request = request;

  const nlohmann::ordered_json reason = ReasonJson(result);
  EXPECT_EQ(reason["step"], "piece");
  EXPECT_EQ(reason["attempt"], 2);
  EXPECT_EQ(reason["piece"], 21);
  EXPECT_EQ(reason["piece_count"], 65);
  EXPECT_TRUE(reason["difference_offset"].is_null());
  EXPECT_EQ(reason["request"]["end"], "status");
  EXPECT_EQ(reason["request"]["operation_code"], 0x3B);
  EXPECT_EQ(reason["request"]["sense"],
            nlohmann::ordered_json({{"key", 11}, {"code", 0x47}, {"qualifier", 3}}));
  EXPECT_EQ(reason["written"], true);
  // The text and advice are the ones ExplainUpdate gives for the command line, so the JSON and the
  // printed message match.
  EXPECT_EQ(reason["text"], ExplainUpdate(result, FrontEnd::kCommandLine).reason);
  EXPECT_EQ(reason["advice"], ExplainUpdate(result, FrontEnd::kCommandLine).advice);
  EXPECT_EQ(UpdateOutcomeName(result), "failed");

  // A completed update has no reason at all, and the outcome name follows from the step at which
  // the update was refused.
  EXPECT_TRUE(ReasonJson(CompletedUpdate(22)).is_null());
  EXPECT_EQ(UpdateOutcomeName(CompletedUpdate(22)), "complete");
  EXPECT_EQ(UpdateOutcomeName(RefusedAt(UpdateStep::kProbe)), "not_written");
  EXPECT_EQ(UpdateOutcomeName(RefusedAt(UpdateStep::kBusyDisk)), "device_busy");
  EXPECT_EQ(UpdateOutcomeName(RefusedAt(UpdateStep::kPower)), "low_battery");
}

// Both expectations are kept because the two functions differ on a newline: PrintableLines leaves
// it as a line break while PrintableText escapes it as \x0a, as the LineEnds case shows.
struct PrintableCase {
  const char* name;
  std::string text;
  std::string printed;        // PrintableText
  std::string printed_lines;  // PrintableLines
};

class PrintableTextTest : public ::testing::TestWithParam<PrintableCase> {};

TEST_P(PrintableTextTest, EscapesWhatATerminalWouldActOn) {
  EXPECT_EQ(PrintableText(GetParam().text), GetParam().printed);
  EXPECT_EQ(PrintableLines(GetParam().text), GetParam().printed_lines);
}

// Valid UTF-8 passes unchanged; control bytes, C1 ones in raw or UTF-8 form included, become \x
// with two lowercase hex digits, and each byte of an ill-formed sequence is escaped on its own,
// the blanks between them kept.
INSTANTIATE_TEST_SUITE_P(
    Texts, PrintableTextTest,
    ::testing::Values(
        PrintableCase{"Plain", "CORVANE LUMA NVMe SSD   ", "CORVANE LUMA NVMe SSD   ",
                      "CORVANE LUMA NVMe SSD   "},
        PrintableCase{"Utf8", "J\xc3\xbcrgen \xe2\x82\xac \xf0\x9f\x92\xbe",
                      "J\xc3\xbcrgen \xe2\x82\xac \xf0\x9f\x92\xbe",
                      "J\xc3\xbcrgen \xe2\x82\xac \xf0\x9f\x92\xbe"},
        PrintableCase{"ClearScreen", "a\x1b[2Jb", "a\\x1b[2Jb", "a\\x1b[2Jb"},
        PrintableCase{"LineEnds", "a\nUpdate complete\r\tb", "a\\x0aUpdate complete\\x0d\\x09b",
                      "a\nUpdate complete\\x0d\\x09b"},
        PrintableCase{"NulAndDelete", std::string("a\0b\x7f", 4), "a\\x00b\\x7f", "a\\x00b\\x7f"},
        // C1 controls: 0x9B alone is a terminal's CSI; U+009B is the same, as UTF-8.
        PrintableCase{"C1Controls",
                      "a\x9b"
                      "2J\xc2\x9b",
                      "a\\x9b2J\\xc2\\x9b", "a\\x9b2J\\xc2\\x9b"},
        PrintableCase{"NotUtf8", "\xff\xe2\x82 \xc0\xaf \xed\xa0\x80",
                      "\\xff\\xe2\\x82 \\xc0\\xaf \\xed\\xa0\\x80",
                      "\\xff\\xe2\\x82 \\xc0\\xaf \\xed\\xa0\\x80"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The chip value 0x0116 splits into family 22 from its low byte and revision 1 from its high byte;
// name and path are escaped as in DeviceName, and each detail line is indented two blanks with its
// value in one column.
TEST(DeviceTextTest, PrintsTheDevicesNameAndPathEscaped) {
  const ListedDevice device{
      "sim:usbstor#1\n", "<<USB>> ", "CORVANE\x1b]0;owned\x07", 0x0116, "", ""};
  EXPECT_EQ(DeviceText(device, std::nullopt, false),
            "<<USB>> CORVANE\\x1b]0;owned\\x07\n"
            "  path:     sim:usbstor#1\\x0a\n"
            "  chip:     KTB716 (family 22), revision 1\n");
}

}  // namespace
}  // namespace corvane::cli::cli_report_test
