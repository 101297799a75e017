/*
 * Tests a recorder that sits in front of an SCSI transport, forwards each request unchanged and
 * writes one JSON line per request, or one line per open that fails, to a stream or to a file. The
 * fixture attaches one simulated bridge at "sim:a" to a simulated transport. Each test wraps that
 * transport in a TraceRecorder, builds a Device on the recorder, sends bridge commands, and
 * compares the lines written or the answers returned. The hex helpers that produce the "cdb",
 * "data" and "sense" fields are checked first. The file tests give each test its own temporary
 * directory, made in SetUp and removed in TearDown.
 */
#include "device/trace_recorder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "device/bridge_commands.h"
#include "device/hex.h"
#include "fake_transport.h"
#include "sim/simulated_transport.h"

namespace corvane::trace_recorder_test {
namespace {

using ::testing::ElementsAre;

// getline drops each newline, so "a\nb\n" gives two lines and an empty text gives none; a last
// line without a newline is still kept.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// --- Hex ----------------------------------------------------------------------------------------

TEST(HexTest, EncodesLowerCaseTwoDigitsPerByte) {
  // Every byte becomes exactly two digits, so 0x0A is "0a" rather than "a", and an empty input
  // gives an empty string.
  EXPECT_EQ(HexEncode(std::vector<std::uint8_t>{}), "");
  EXPECT_EQ(HexEncode(std::vector<std::uint8_t>{0x00, 0x0A, 0xF4, 0xE7, 0xFF}), "000af4e7ff");
}

TEST(HexTest, DecodesEitherCase) {
  std::vector<std::uint8_t> bytes;
  ASSERT_TRUE(HexDecode("000aF4e7FF", bytes));
  EXPECT_THAT(bytes, ElementsAre(0x00, 0x0A, 0xF4, 0xE7, 0xFF));
  // The earlier five bytes must be gone, so a successful decode replaces the vector's contents
  // rather than appending to them.
  ASSERT_TRUE(HexDecode("", bytes));
  EXPECT_TRUE(bytes.empty());
}

TEST(HexTest, RefusesMalformedTextAndKeepsTheBytes) {
  // The inputs cover an odd count of digits ("0", "abc"), a non-hex digit, a leading space and a
  // "0x" prefix. For each one the decode must fail and leave 0x42 in place, so nothing is written
  // before the text is known to be good.
  for (const char* text : {"0", "abc", "0g", "zz00", " 00", "0x00"}) {
    std::vector<std::uint8_t> bytes = {0x42};
    EXPECT_FALSE(HexDecode(text, bytes)) << text;
    EXPECT_THAT(bytes, ElementsAre(0x42)) << text;
  }
}

// --- Recorder -----------------------------------------------------------------------------------

class TraceRecorderTest : public ::testing::Test {
 protected:
  ImmediateClock clock;
  sim::SimulatedTransport bridges{clock};
  // Members are initialised in declaration order, so clock must stay above bridges, which takes it
  // by reference, and bridges above the bridge reference that Attach returns.
  sim::SimulatedBridge& bridge = bridges.Attach("sim:a", sim::Ktb716State({0, 2, 0, 8}));
};

TEST_F(TraceRecorderTest, WritesOneLinePerRequestAndPerFailedOpen) {
  std::ostringstream trace;
  TraceRecorder recorder(bridges, trace);
  const Device device{recorder, "sim:a"};

  std::array<std::uint8_t, 40> inquiry{};
  ASSERT_TRUE(Inquiry(device, inquiry));
  std::array<std::uint8_t, 16> probe{};
  ASSERT_TRUE(BridgeProbe(device, probe));
  std::array<std::uint8_t, 4> buffer{};
  // Because READ BUFFER is refused with status 2, the command layer follows it with a REQUEST
  // SENSE (CDB 03, 18 bytes), and the trace records that as a line of its own.
  ASSERT_FALSE(ReadBuffer(device, 1, 2, 0, buffer));  // no buffer id 2: refused, then sense
  const std::array<std::uint8_t, 1> one = {0xAB};
  ASSERT_TRUE(WriteFlash(device, 0x11000, one, 1));
  // The kDeviceGone fault makes the word read fail with ok false, status 0 and nothing moved.
  // After it the bridge can no longer be opened, so the next Inquiry writes only a path and
  // "open":false.
  bridge.InjectFault(
      sim::Fault{.command = sim::Command::kReadBridgeWord, .kind = sim::FaultKind::kDeviceGone});
  std::array<std::uint8_t, 2> word{};
  ASSERT_FALSE(ReadBridgeWord(device, word));
  ASSERT_FALSE(Inquiry(device, inquiry));  // the bridge is gone: the open fails

  const std::string inquiry_data =
      "000006025b000000"                  // direct access, SPC-4, 91 more bytes
      "434f5256414e4520"                  // "CORVANE "
      "4c554d41204e564d6520535344202020"  // "LUMA NVMe SSD   "
      "30313030"                          // "0100"
      "00000000";                         // vendor-specific bytes 36 to 39
  const std::string sense_data =
      "70000500000000"  // current error, ILLEGAL REQUEST
      "0a00000000"      // 10 more bytes
      "24"              // invalid field in CDB
      "0000000000";
  // The lines appear in call order. Reads carry a 10 s timeout and the flash write carries 50 s.
  // The one-byte write goes out as a two-byte transfer, "ab00".
  EXPECT_THAT(
      Lines(trace.str()),
      ElementsAre(
          R"({"path":"sim:a","dir":"in","cdb":"120000002800000000000000","len":40,"timeout":10,)"
          R"("data":")" +
              inquiry_data + R"(","ok":true,"status":0,"moved":40})",
          R"({"path":"sim:a","dir":"in","cdb":"e0f4e7000000000000000000","len":16,"timeout":10,)"
          R"("data":"f4e7152d071601003731363100020008","ok":true,"status":0,"moved":16})",
          R"({"path":"sim:a","dir":"in","cdb":"3c010200000000000400","len":4,"timeout":10,)"
          R"("data":"00000000","ok":false,"status":2,"moved":0})",
          R"({"path":"sim:a","dir":"in","cdb":"030000001200000000000000","len":18,"timeout":10,)"
          R"("data":")" +
              sense_data + R"(","ok":true,"status":0,"moved":18})",
          R"({"path":"sim:a","dir":"out","cdb":"df01000001000000011000fb","len":2,"timeout":50,)"
          R"("data":"ab00","ok":true,"status":0,"moved":2})",
          R"({"path":"sim:a","dir":"in","cdb":"df10000002000000000000ff","len":2,"timeout":10,)"
          R"("data":"0000","ok":false,"status":0,"moved":0})",
          R"({"path":"sim:a","open":false})"));
}

TEST_F(TraceRecorderTest, PassesRequestsAndAnswersThroughUnchanged) {
  std::ostringstream trace;
  TraceRecorder recorder(bridges, trace);
  std::array<std::uint8_t, 16> direct{};
  std::array<std::uint8_t, 16> recorded{};
  std::uint32_t direct_moved = 0;
  std::uint32_t recorded_moved = 0;
  // times = 2 lets the same short transfer happen on both probes, the direct one and the recorded
  // one. Equal buffers and a moved count of 6 show that the recorder changes neither the data nor
  // the count.
  bridge.InjectFault(sim::Fault{.command = sim::Command::kBridgeProbe,
                                .kind = sim::FaultKind::kShortTransfer,
                                .times = 2,
                                .bytes = 6});
  ASSERT_TRUE(BridgeProbe(Device{bridges, "sim:a"}, direct, &direct_moved));
  ASSERT_TRUE(BridgeProbe(Device{recorder, "sim:a"}, recorded, &recorded_moved));
  EXPECT_EQ(recorded, direct);
  EXPECT_EQ(recorded_moved, 6u);
  // Two requests in all means the recorder sent exactly one request to the bridge for its probe.
  EXPECT_EQ(bridge.seen().size(), 2u);
}

TEST_F(TraceRecorderTest, PassesTheAdapterLimitOnWithoutWritingIt) {
  std::ostringstream trace;
  TraceRecorder recorder(bridges, trace);
  // The adapter limit comes from the wrapped transport: nothing until SetAdapterLimit, then
  // 0x8000. Asking for it writes no line.
  EXPECT_EQ(recorder.MaxTransferLength("sim:a"), std::nullopt);
  bridges.SetAdapterLimit("sim:a", 0x8000);
  EXPECT_EQ(recorder.MaxTransferLength("sim:a"), 0x8000u);
  EXPECT_EQ(trace.str(), "");
}

TEST(TraceRecorderSenseTest, KeepsTheSenseDataThePlatformDelivered) {
  // The fake answers every request with status 2 and carries 14 sense bytes of its own.
  testing::FakeTransport device([](const ScsiRequest&) {
    ScsiOutcome refused{true, 0, 2, 0};
    refused.sense = {0x70, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x0A, 0, 0, 0, 0, 0x24, 0x00};
    return refused;
  });
  std::ostringstream trace;
  TraceRecorder recorder(device, trace);
  std::array<std::uint8_t, 4> descriptor{};
  EXPECT_FALSE(ReadBuffer(Device{recorder, "usbstor:/dev/sg2"}, 3, 0, 0, descriptor));
  const std::vector<std::string> lines = Lines(trace.str());
  ASSERT_EQ(lines.size(), 2u);  // READ BUFFER, then the REQUEST SENSE that follows a refusal
  // The "sense" field is the hex of the fake's 14 bytes, the sense that came with the refusal, and
  // not the data of the REQUEST SENSE that follows.
  EXPECT_THAT(lines[0],
              ::testing::EndsWith(
                  R"("ok":false,"status":2,"moved":0,"sense":"700005000000000a000000002400"})"));
}

// A device path is whatever the platform named: quotes, backslashes, control characters and bytes
// that are not UTF-8 must leave a line that still reads as one JSON record.
TEST(TraceRecorderPathTest, EscapesAnyPathItRecords) {
  // The fake reports success with 16 bytes moved and never fills the buffer, so the recorded data
  // is 32 zero digits.
  testing::FakeTransport device([](const ScsiRequest&) { return ScsiOutcome{true, 0, 0, 16}; });
  // The path mixes backslashes, double quotes, a tab and the byte 0xFF, which is not valid UTF-8.
  const std::string path = std::string("\\\\?\\usb#\"a\"\t") + '\xFF' + "/dev/sg1";
  std::ostringstream trace;
  TraceRecorder recorder(device, trace);
  std::array<std::uint8_t, 16> probe{};
  ASSERT_TRUE(BridgeProbe(Device{recorder, path}, probe));
  const std::vector<std::string> lines = Lines(trace.str());
  ASSERT_EQ(lines.size(), 1u);
  // If parse throws, the line was not valid JSON, and the test fails.
  const auto record = nlohmann::json::parse(lines[0]);
  EXPECT_EQ(record["path"], "\\\\?\\usb#\"a\"\t\xEF\xBF\xBD/dev/sg1");  // U+FFFD for the stray byte
  EXPECT_EQ(record["dir"], "in");
  EXPECT_EQ(record["moved"], 16);
  EXPECT_EQ(record["data"], std::string(32, '0'));
}

class TraceFileTest : public TraceRecorderTest {
 protected:
  void SetUp() override {
    // The directory is named after the running test so that tests never share files. remove_all
    // runs before create_directories so that nothing left by an earlier run is counted.
    directory = std::filesystem::temp_directory_path() /
                ("corvane-trace-" +
                 std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(directory);
    std::filesystem::create_directories(directory);
  }
  void TearDown() override { std::filesystem::remove_all(directory); }

  static std::string Read(const std::filesystem::path& file) {
    // The file is read in binary and in full, so the line count sees exactly the bytes that were
    // written.
    std::ifstream stream(file, std::ios::binary);
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
  }

  std::filesystem::path directory;
};

TEST_F(TraceFileTest, EachLineIsInTheFileAsSoonAsItIsWritten) {
  const auto file = directory / "trace.jsonl";
  {
    TraceRecorder first(bridges, file);
    ASSERT_TRUE(first.ok());
    std::array<std::uint8_t, 2> word{};
    ASSERT_TRUE(ReadBridgeWord(Device{first, "sim:a"}, word));
    // The count is taken inside the scope, before the recorder is destroyed, so the line must
    // already be flushed when the request returns.
    EXPECT_EQ(Lines(Read(file)).size(), 1u) << "flushed while the recorder is still alive";
  }
  TraceRecorder second(bridges, file);
  // An open that fails returns nullptr and still writes a line, and it lands after the first
  // recorder's line in the same file.
  EXPECT_EQ(second.Open("sim:none", OpenMode::kShared), nullptr);
  const auto lines = Lines(Read(file));
  ASSERT_EQ(lines.size(), 2u) << "a second recorder appends";
  EXPECT_EQ(lines[1], R"({"path":"sim:none","open":false})");
}

TEST_F(TraceFileTest, UnwritableFileDoesNotStopTheRequests) {
  // The parent directory "missing" is never created, so the file cannot be opened.
  TraceRecorder recorder(bridges, directory / "missing" / "trace.jsonl");
  EXPECT_FALSE(recorder.ok());
  std::array<std::uint8_t, 16> probe{};
  EXPECT_TRUE(BridgeProbe(Device{recorder, "sim:a"}, probe));
  // 0xF4 is the first byte of the bridge's probe answer, which shows that the request really
  // reached the bridge although nothing could be written.
  EXPECT_EQ(probe[0], 0xF4);
}

}  // namespace
}  // namespace corvane::trace_recorder_test
