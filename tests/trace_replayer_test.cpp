/*
 * Tests replaying a recorded trace in place of the devices. The fixture records a fixed session
 * through a TraceRecorder over two simulated bridges. ReadTrace parses the JSON lines into
 * TraceRecords, and a TraceReplayer answers the same calls from them. Each request sent to the
 * replayer must match the next record in path, CDB, length, timeout and sent data. The first
 * mismatch marks the replayer diverged, with a message naming the request number and both sides,
 * and after that nothing is answered. The file also checks ReadTrace's error messages and
 * line-length limit, the record limit and gzip input of FromText, the gzip bound, and replay of
 * recorded failures.
 */
#include "device/trace_replayer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "device/bridge_commands.h"
#include "device/gzip.h"
#include "device/trace_recorder.h"
#include "sim/simulated_transport.h"

namespace corvane::trace_replayer_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A short session with two bridges: names, probes, a refused flash write, a path that is gone.
void RunSession(ScsiTransport& transport, std::vector<std::string>& answers) {
  // One fixed sequence of calls serves both for recording and for replay. Every outcome is pushed
  // to answers, so two runs can be compared by their answers.
  const Device nvme{transport, "sim:usbstor#1"};
  const Device sata{transport, "sim:usbstor#2"};
  std::array<std::uint8_t, 40> inquiry{};
  answers.push_back(Inquiry(nvme, inquiry) ? "inquiry ok" : "inquiry failed");
  // Bytes 8 to 31 of the inquiry answer are its text fields. In the recorded session they read
  // "CORVANE LUMA NVMe SSD   ".
  answers.emplace_back(inquiry.begin() + 8, inquiry.begin() + 32);
  std::array<std::uint8_t, 16> probe{};
  answers.push_back(BridgeProbe(sata, probe) ? "probe ok" : "probe failed");
  // Probe bytes 12 and 15 are printed as "12.15", which gives "0.4" for the sim:usbstor#2 bridge.
  answers.push_back(std::to_string(probe[12]) + "." + std::to_string(probe[15]));
  const std::array<std::uint8_t, 4> data = {1, 2, 3, 4};
  answers.push_back(WriteFlash(nvme, 0x11000, data, 1) ? "write ok" : "write refused");
  // No bridge is attached at "sim:gone", so the open fails and the trace holds only an
  // open-failure line for it.
  answers.push_back(Inquiry(Device{transport, "sim:gone"}, inquiry) ? "gone answered" : "gone");
}

class TraceReplayerTest : public ::testing::Test {
 protected:
  // Recording happens in the constructor, so every test starts from the same trace_. The simulated
  // transport and the recorder are locals, gone once RunSession returns, so replays can never
  // reach a device.
  TraceReplayerTest() {
    sim::SimulatedTransport simulated(clock_);
    simulated.Attach("sim:usbstor#1", sim::Ktb716State({0, 2, 0, 8}));
    simulated.Attach("sim:usbstor#2", sim::Ktb704State({0, 2, 1, 4}))
        .InjectFault(sim::Fault{.command = sim::Command::kWriteFlash});
    // This fault on sim:usbstor#1, the bridge the session writes to, makes the session's flash
    // write refused.
    simulated.Find("sim:usbstor#1")
        ->InjectFault(sim::Fault{.command = sim::Command::kWriteFlash, .times = -1});
    TraceRecorder recorder(simulated, trace_);
    RunSession(recorder, recorded_answers_);
  }

  // The trace is parsed afresh on each call, so each replayer starts at the first record. A parse
  // failure uses EXPECT rather than ASSERT because gtest's ASSERT macros can only be used in
  // functions that return void.
  std::unique_ptr<TraceReplayer> Replayer() {
    std::istringstream in(trace_.str());
    std::vector<TraceRecord> records;
    std::string error;
    EXPECT_TRUE(ReadTrace(in, records, error)) << error;
    return std::make_unique<TraceReplayer>(std::move(records));
  }

  // clock_ is constructed before the constructor body runs, so the simulated transport there can
  // hold a reference to it.
  ImmediateClock clock_;
  std::ostringstream trace_;
  std::vector<std::string> recorded_answers_;
};

TEST_F(TraceReplayerTest, AnswersTheSameSessionAsTheDevicesDid) {
  auto replayer = Replayer();
  std::vector<std::string> answers;
  RunSession(*replayer, answers);
  EXPECT_EQ(answers, recorded_answers_);
  EXPECT_THAT(answers, ElementsAre("inquiry ok", "CORVANE LUMA NVMe SSD   ", "probe ok", "0.4",
                                   "write refused", "gone"));
  EXPECT_FALSE(replayer->diverged()) << replayer->divergence();
  // No records left means that the replay used up every recorded request, and no more.
  EXPECT_EQ(replayer->remaining(), 0u);
}

TEST_F(TraceReplayerTest, ListsThePathsInTheOrderOfTheirFirstRequest) {
  // sim:gone is listed even though its open failed, because the open-failure line carries its
  // path.
  EXPECT_THAT(Replayer()->paths(), ElementsAre("sim:usbstor#1", "sim:usbstor#2", "sim:gone"));
}

TEST_F(TraceReplayerTest, AnotherCdbEndsTheReplayWithWhatWasExpectedAndWhatCame) {
  auto replayer = Replayer();
  const Device nvme{*replayer, "sim:usbstor#1"};
  std::array<std::uint8_t, 40> inquiry{};
  ASSERT_TRUE(Inquiry(nvme, inquiry));
  std::array<std::uint8_t, 16> probe{};
  // BridgeProbeAlt sends a CDB starting fe where the recording holds e0, so the second request
  // diverges.
  EXPECT_FALSE(BridgeProbeAlt(Device{*replayer, "sim:usbstor#2"}, probe));
  ASSERT_TRUE(replayer->diverged());
  const std::string message = replayer->divergence();
  EXPECT_THAT(message, HasSubstr("request 2:")) << message;
  EXPECT_THAT(message, HasSubstr("the recording holds in CDB e0f4e7"));
  EXPECT_THAT(message, HasSubstr("but the program sent in CDB fef4e7"));
  // Nothing is answered after the divergence, not even what the recording holds next.
  EXPECT_FALSE(Inquiry(nvme, inquiry));
}

TEST_F(TraceReplayerTest, AnotherPathIsADivergence) {
  auto replayer = Replayer();
  std::array<std::uint8_t, 40> inquiry{};
  EXPECT_FALSE(Inquiry(Device{*replayer, "sim:usbstor#2"}, inquiry));
  // The first request already goes to the wrong path. The message gives the recorded CDB, its
  // length, its path and the trace line it came from.
  EXPECT_THAT(replayer->divergence(),
              HasSubstr("request 1: the recording holds in CDB 120000002800000000000000, 40 bytes"))
      << replayer->divergence();
  EXPECT_THAT(replayer->divergence(), HasSubstr("to sim:usbstor#1 (line 1), but the program sent "
                                                "a request to sim:usbstor#2"));
}

TEST_F(TraceReplayerTest, AnotherLengthIsADivergence) {
  auto replayer = Replayer();
  // A 36-byte buffer puts 0x24 into the allocation length of the INQUIRY CDB, so both the CDB and
  // the length differ from the recorded 40 bytes.
  std::array<std::uint8_t, 36> inquiry{};
  EXPECT_FALSE(Inquiry(Device{*replayer, "sim:usbstor#1"}, inquiry));
  EXPECT_THAT(replayer->divergence(), HasSubstr("40 bytes, 10 s, to sim:usbstor#1"));
  EXPECT_THAT(replayer->divergence(), HasSubstr("but the program sent in CDB 120000002400"));
}

TEST_F(TraceReplayerTest, OtherDataSentIsADivergence) {
  auto replayer = Replayer();
  const Device nvme{*replayer, "sim:usbstor#1"};
  std::array<std::uint8_t, 40> inquiry{};
  std::array<std::uint8_t, 16> probe{};
  ASSERT_TRUE(Inquiry(nvme, inquiry));
  ASSERT_TRUE(BridgeProbe(Device{*replayer, "sim:usbstor#2"}, probe));
  // The data differs from the recorded {1, 2, 3, 4} only at index 2, which the message reports as
  // the first difference.
  const std::array<std::uint8_t, 4> data = {1, 2, 9, 4};
  EXPECT_FALSE(WriteFlash(nvme, 0x11000, data, 1));
  EXPECT_THAT(replayer->divergence(), HasSubstr("request 3:"));
  EXPECT_THAT(replayer->divergence(), HasSubstr("with other data (first difference at byte 2)"));
}

TEST_F(TraceReplayerTest, ARequestBeyondTheRecordingIsADivergence) {
  auto replayer = Replayer();
  std::vector<std::string> answers;
  RunSession(*replayer, answers);
  std::array<std::uint8_t, 40> inquiry{};
  EXPECT_FALSE(Inquiry(Device{*replayer, "sim:usbstor#1"}, inquiry));
  // The session records four requests, so after a full replay a fifth request finds no record.
  EXPECT_THAT(replayer->divergence(),
              HasSubstr("request 5: the recording ends after 4 requests, but the program sent a "
                        "request to sim:usbstor#1"))
      << replayer->divergence();
}

TEST(ReadTraceTest, NamesTheLineThatIsNotARecord) {
  struct Case {
    std::string text;
    std::string error;
  };
  const std::string good =
      R"({"path":"p","dir":"in","cdb":"12","len":2,"timeout":10,"data":"0102","ok":true,)"
      R"("status":0,"moved":2})";
  for (const Case& c : std::vector<Case>{
           {good + "\n{oops\n", "line 2 is not a trace record: not JSON"},
           {"\n" + good + "\n[1]\n", "line 3 is not a trace record: not a JSON object"},
           {R"({"path":"p","open":true})", "line 1 is not a trace record: \"open\" is not false"},
           {R"({"path":"p","dir":"in","cdb":"12","len":3,"data":"0102","ok":true,"status":0,)"
            R"("moved":2})",
            "line 1 is not a trace record: \"len\" is not the length of \"data\""},
           {R"({"path":"p","dir":"up","cdb":"12","len":0,"data":"","ok":true,"status":0,)"
            R"("moved":0})",
            "line 1 is not a trace record: \"dir\" is neither \"in\" nor \"out\""},
           {R"({"path":"p","dir":"in","cdb":"1","len":0,"data":"","ok":true,"status":0,)"
            R"("moved":0})",
            "line 1 is not a trace record: no \"cdb\" in hexadecimal"},
           {R"({"path":"p","dir":"in","cdb":"12","len":2,"data":"0102","ok":true,"status":0,)"
            R"("moved":3})",
            "line 1 is not a trace record: \"moved\" is not a count up to \"len\""},
           {R"({"path":"p","dir":"in","cdb":"12","len":2,"data":"0102","ok":true,"status":0,)"
            R"("moved":2})",
            "line 1 is not a trace record: no \"timeout\" in seconds"},
           {R"({"path":"p","dir":"in","cdb":"12","len":2,"timeout":"10","data":"0102","ok":true,)"
            R"("status":0,"moved":2})",
            "line 1 is not a trace record: no \"timeout\" in seconds"},
           {R"({"path":"p","dir":"in","cdb":"12","len":2,"timeout":-1,"data":"0102","ok":true,)"
            R"("status":0,"moved":2})",
            "line 1 is not a trace record: no \"timeout\" in seconds"},
           {R"({"path":"p","dir":"in","cdb":"12","len":2,"timeout":10,"data":"0102","ok":false,)"
            R"("status":2,"moved":2,"sense":"7g"})",
            "line 1 is not a trace record: \"sense\" is not hexadecimal"},
           {good + "\n" + std::string(kMaxTraceLineLength + 1, ' ') + "\n",
            "line 2 is longer than 1048576 bytes: not a trace record"},
           // A NUL byte would end the line for a reader in C; the rest would go unread.
           {good + std::string(1, '\0') + "garbage\n",
            "line 1 is not a trace record: holds a NUL byte"},
           {R"({"path":"p","dir":"in","cdb":"12","len":2,"timeout":10,"data":"0102","ok":true,)"
            R"("status":0,"moved":2,"moved":0})",
            "line 1 is not a trace record: names a key twice in one object"},
       }) {
    std::istringstream in(c.text);
    std::vector<TraceRecord> records;
    std::string error;
    // Each case must fail, and the error must match exactly, not merely contain the expected
    // words.
    EXPECT_FALSE(ReadTrace(in, records, error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

TEST_F(TraceReplayerTest, AnotherTimeOutIsADivergence) {
  auto replayer = Replayer();
  // This is a 6-byte INQUIRY sent straight through Open and Send with a 50 s timeout. The
  // recording holds a 12-byte CDB with 10 s, and the message shows the program's side.
  const std::array<std::uint8_t, 6> cdb = {0x12, 0, 0, 0, 0x28, 0};
  std::array<std::uint8_t, 40> data{};
  const ScsiOutcome outcome = replayer->Open("sim:usbstor#1", OpenMode::kShared)
                                  ->Send(ScsiRequest{cdb, DataDirection::kIn, data, 50});
  // A divergence comes back as a failed call (call_ok false), not as a device status.
  EXPECT_FALSE(outcome.call_ok);
  EXPECT_THAT(replayer->divergence(), HasSubstr("but the program sent in CDB 120000002800, 40 "
                                                "bytes, 50 s, to sim:usbstor#1"))
      << replayer->divergence();
}

TEST(ReadTraceTest, TakesALastLineWithoutANewlineAndSkipsBlankLines) {
  const std::string good =
      R"({"path":"p","dir":"in","cdb":"12","len":2,"timeout":10,"data":"0102","ok":true,)"
      R"("status":0,"moved":2})";
  std::istringstream in("\n \r\n" + good + "\n\n" + good);
  std::vector<TraceRecord> records;
  std::string error;
  ASSERT_TRUE(ReadTrace(in, records, error)) << error;
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].line, 3u);
  EXPECT_EQ(records[1].line, 5u);
  EXPECT_EQ(records[1].timeout, 10u);
}

TEST(ReadTraceTest, AStreamThatFailsIsAReadErrorNotAnEmptyTrace) {
  std::istringstream in("{}");
  in.setstate(std::ios::badbit);
  std::vector<TraceRecord> records;
  std::string error;
  EXPECT_FALSE(ReadTrace(in, records, error));
  EXPECT_EQ(error, "cannot be read after line 0");
}

// An endless stream of records is refused once it holds more than any session could.
TEST(TraceReplayerFromTextTest, RefusesMoreRecordsThanAnySessionHolds) {
  const std::string record =
      R"({"path":"p","dir":"in","cdb":"00","len":0,"timeout":10,"data":"","ok":true,)"
      R"("status":0,"moved":0})"
      "\n";
  std::string text;
  for (std::size_t i = 0; i < kMaxTraceRecords; ++i) text += record;
  std::string error;
  const std::unique_ptr<TraceReplayer> full = TraceReplayer::FromText(text, error);
  ASSERT_NE(full, nullptr) << error;
  EXPECT_EQ(full->size(), kMaxTraceRecords);
  EXPECT_EQ(TraceReplayer::FromText(text + "\n" + record, error), nullptr);
  EXPECT_EQ(error,
            "line 20002 comes after 20000 records, more than any recorded session holds: "
            "not a trace");
}

TEST_F(TraceReplayerTest, ReadsACompressedTraceAsAPlainOne) {
  std::string error;
  // FromText is given the gzip bytes directly. It must recognise and decompress them, after which
  // replay gives the same answers as the plain trace.
  auto replayer = TraceReplayer::FromText(GzipCompress(trace_.str()), error);
  ASSERT_NE(replayer, nullptr) << error;
  std::vector<std::string> answers;
  RunSession(*replayer, answers);
  EXPECT_EQ(answers, recorded_answers_);
  EXPECT_EQ(replayer->remaining(), 0u);
}

TEST_F(TraceReplayerTest, RefusesADamagedOrCutCompressedTrace) {
  const std::string whole = GzipCompress(trace_.str());
  std::string damaged = whole;
  damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x55);
  struct Case {
    std::string name;
    std::string bytes;
  };
  // There are three broken inputs: the first half of the stream, the stream with one byte in the
  // middle flipped by XOR 0x55, and only the first two bytes. Each is refused with the same
  // phrase.
  for (const Case& c : {Case{"cut", whole.substr(0, whole.size() / 2)}, Case{"damaged", damaged},
                        Case{"header-only", whole.substr(0, 2)}}) {
    std::string error;
    EXPECT_EQ(TraceReplayer::FromText(c.bytes, error), nullptr) << c.name;
    EXPECT_THAT(error, HasSubstr("is not a readable compressed trace")) << c.name;
  }
}

TEST(GzipTest, RefusesDataThatWouldGrowPastItsBound) {
  const std::string zeros(1024 * 1024, '\0');
  const std::string compressed = GzipCompress(zeros);
  EXPECT_LT(compressed.size(), 4096u);
  std::string text;
  std::string error;
  // One MiB of zeros compresses to under 4 KiB. With a bound one byte below the true size the
  // decompression fails, and with the exact size it succeeds, so the bound is inclusive.
  EXPECT_FALSE(GzipDecompress(compressed, zeros.size() - 1, text, error));
  EXPECT_THAT(error, HasSubstr("more than"));
  ASSERT_TRUE(GzipDecompress(compressed, zeros.size(), text, error)) << error;
  EXPECT_EQ(text, zeros);
  // Two members one after the other read as zcat reads them.
  ASSERT_TRUE(GzipDecompress(GzipCompress("ab") + GzipCompress("c"), 16, text, error)) << error;
  EXPECT_EQ(text, "abc");
}

TEST(ReadTraceTest, ReplaysARecordedFailureAsTheSameFailure) {
  // There are two records for the same request. The first is a refusal with status 2 and 15 sense
  // bytes. The second is a call that failed, with ok false.
  std::istringstream in(
      R"({"path":"p","dir":"in","cdb":"12","len":2,"timeout":10,"data":"0000","ok":false,)"
      R"("status":2,"moved":0,"sense":"700005000000000a00000000240000"})"
      "\n"
      R"({"path":"p","dir":"in","cdb":"12","len":2,"timeout":10,"data":"0000","ok":false,)"
      R"("status":0,"moved":0})");
  std::vector<TraceRecord> records;
  std::string error;
  ASSERT_TRUE(ReadTrace(in, records, error)) << error;
  TraceReplayer replayer(std::move(records));
  const std::array<std::uint8_t, 1> cdb = {0x12};
  std::array<std::uint8_t, 2> data{};
  const ScsiRequest request{cdb, DataDirection::kIn, data, 10};
  const ScsiOutcome refused = replayer.Open("p", OpenMode::kShared)->Send(request);
  // A recorded refusal comes back as a completed call with the recorded status and sense, and not
  // as a failed call.
  EXPECT_TRUE(refused.call_ok);
  EXPECT_EQ(refused.scsi_status, 2);
  EXPECT_THAT(refused.sense, ElementsAre(0x70, 0, 5, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0x24, 0, 0));
  const ScsiOutcome failed = replayer.Open("p", OpenMode::kShared)->Send(request);
  EXPECT_FALSE(failed.call_ok);
  // A recorded failed call comes back as a failed call with a non-zero last_error. Since both
  // requests match their records, the replayer has not diverged.
  EXPECT_NE(failed.last_error, 0u);
  EXPECT_FALSE(replayer.diverged());
}

}  // namespace
}  // namespace corvane::trace_replayer_test
