// Identification against the simulated bridge: the main routes, as a bridge model answers them.
// The scripted-bridge tests (chip_identification_test.cpp) cover every route in detail.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "case_name.h"
#include "device/chip_identification.h"
#include "device/clock.h"
#include "device/transfer_limit.h"
#include "sim/simulated_bridge.h"
#include "sim/simulated_transport.h"

namespace corvane::chip_identification_sim_test {
namespace {

using sim::BridgeState;
using sim::Command;
using sim::Fault;
using sim::FaultKind;

// The one path every test attaches its bridge at and opens the device through.
constexpr const char* kPath = "sim:bridge0";

// Names a command for the sequence text. Any kind not listed reads as "other", so an unexpected
// command still shows up in a mismatch.
const char* CommandName(Command command) {
  switch (command) {
    case Command::kInquiry:
      return "INQUIRY";
    case Command::kBridgeProbe:
      return "BridgeProbe";
    case Command::kBridgeProbeAlt:
      return "BridgeProbeAlt";
    case Command::kReadBridgeWord:
      return "ReadBridgeWord";
    case Command::kReadBridgeMemory:
      return "ReadBridgeMemory";
    case Command::kReadChipCode:
      return "ReadChipCode";
    case Command::kProbeB5:
      return "ProbeB5";
    case Command::kRequestSense:
      return "REQUEST SENSE";
    case Command::kReadBuffer:
      return "ReadBuffer";
    default:
      return "other";
  }
}

// Joins the names with ", " so two sequences compare as one string, and a failure prints both
// orders readably.
std::string Sequence(const std::vector<Command>& commands) {
  std::string text;
  for (Command command : commands) {
    text += std::string(text.empty() ? "" : ", ") + CommandName(command);
  }
  return text;
}

// Writes the tag into the INQUIRY data from byte 36 onward, with no bounds check, so the tag must
// fit in the array after that byte.
void SetInquiryTag(BridgeState& state, std::string_view tag) {
  std::copy(tag.begin(), tag.end(), state.inquiry.begin() + 36);
}

// Clears all 16 bytes first, so bytes 6, 7 and 12 to 15 stay zero and only the head and the
// model-and-revision text are set.
void SetProbe(std::array<std::uint8_t, 16>& probe, std::array<std::uint8_t, 6> head,
              std::string_view model_and_revision) {
  probe = {};
  std::copy(head.begin(), head.end(), probe.begin());
  std::copy(model_and_revision.begin(), model_and_revision.end(), probe.begin() + 8);
}

// The head shared by the signed-probe cases. Its last two bytes differ from the 0x24, 0x13 pair
// that "MakerIdentifiersAreFamily39" uses to get family 39.
constexpr std::array<std::uint8_t, 6> kSignedHead = {0xF4, 0xE7, 0x15, 0x2D, 0x07, 0x16};

// Zeroes the chip code first, so a shorter code is followed by zero bytes. The list must not be
// longer than state.chip_code.
void SetChipCode(BridgeState& state, std::initializer_list<std::uint8_t> code) {
  state.chip_code = {};
  std::copy(code.begin(), code.end(), state.chip_code.begin());
}

Fault RefuseAlways(Command command) {
  Fault fault;
  fault.command = command;
  fault.kind = FaultKind::kRefuse;
  // A count of -1 is what makes the refusal repeat on every matching request, as the `refused`
  // list of a case expects.
  fault.times = -1;
  return fault;
}

// A bridge whose INQUIRY names no family, whose word reads `word` and whose probes are unsigned.
BridgeState Plain(std::uint8_t word = 0x00) {
  // Four spaces as the tag make INQUIRY name no family, so identification goes on to the bridge
  // word and the probes. The word's second byte is always zero.
  BridgeState state;
  SetInquiryTag(state, "    ");
  state.bridge_word = {word, 0x00};
  return state;
}

constexpr Command I = Command::kInquiry;
constexpr Command W = Command::kReadBridgeWord;
constexpr Command P = Command::kBridgeProbe;
constexpr Command PA = Command::kBridgeProbeAlt;
constexpr Command RB = Command::kReadBuffer;
constexpr Command CC = Command::kReadChipCode;
constexpr Command B5 = Command::kProbeB5;
constexpr Command M = Command::kReadBridgeMemory;

struct SimCase {
  const char* name;
  // A factory rather than a value, so each run of a case builds its own fresh BridgeState.
  std::function<BridgeState()> state;
  std::vector<Command> refused;  // refused every time they are asked
  std::uint8_t family;
  std::uint8_t revision;
  // Every command the bridge saw, classified, in order. Buffer descriptor and data reads both
  // appear as RB.
  std::vector<Command> sequence;
  // Failures the notifier counted. Only "Family8RevisionQueryFails" expects one.
  int failures_shown = 0;
};

void PrintTo(const SimCase& c, std::ostream* os) { *os << c.name; }

// Each case forces one route. In "AltProbeModel705Revision2" the first probe is refused, so the
// alternative probe is asked, and its "7052" gives kFamilyKtb704 with revision 2 after the
// sequence I, W, P, PA. In "ChipCodeK416EAfterInquiryRefused", a refused INQUIRY skips the probes
// and goes straight to the chip code.
const SimCase kSimCases[] = {
    {"InquiryK716",
     [] {
       BridgeState s = Plain();
       SetInquiryTag(s, "k716");
       return s;
     },
     {},
     kFamilyKtb716,
     0,
     {I}},
    {"Ktb716Preset", [] { return sim::Ktb716State(); }, {}, kFamilyKtb716, 1, {I, W, P}},
    {"Ktb704Preset", [] { return sim::Ktb704State(); }, {}, kFamilyKtb704, 1, {I, W, P}},
    {"ProbeModel705",
     [] {
       BridgeState s = Plain();
       SetProbe(s.probe, kSignedHead, "7054");
       return s;
     },
     {},
     kFamilyKtb704,
     4,
     {I, W, P}},
    {"AltProbeModel705Revision2",
     [] {
       BridgeState s = Plain();
       SetProbe(s.probe_alt, kSignedHead, "7052");
       return s;
     },
     {P},
     kFamilyKtb704,
     2,
     {I, W, P, PA}},
    {"BufferPath0705",
     [] {
       BridgeState s = Plain();
       // A boundary of 4 asks for 1 << 4 = 16 bytes of buffer 1, matching this vector. The two RB
       // entries in the sequence are the descriptor read and then the data read.
       s.buffer1_offset_boundary = 4;
       s.buffer1 = std::vector<std::uint8_t>(16, 0x00);
       s.buffer1[3] = 0x11;
       s.buffer1[4] = 0x07;
       s.buffer1[5] = 0x05;
       return s;
     },
     {W},
     kFamilyKtb704,
     0,
     {I, W, RB, RB}},
    {"MakerIdentifiersAreFamily39",
     [] {
       BridgeState s = Plain();
       SetProbe(s.probe, {0xF4, 0xE7, 0x15, 0x2D, 0x24, 0x13}, "7161");
       return s;
     },
     {},
     39,
     0,
     {I, W, P}},
    {"BitField1IsFamily36", [] { return Plain(0x20); }, {}, 36, 0, {I, W, P}},
    {"BitField3IsFamily38", [] { return Plain(0x60); }, {}, 38, 0, {I, W, P}},
    {"ChipCodeK412C",
     [] {
       BridgeState s = Plain();
       SetInquiryTag(s, "k412");
       SetChipCode(s, {'k', '4', '1', '2', 'C', '5'});
       return s;
     },
     {},
     1,
     6,
     {I, CC}},
    {"ChipCodeK416EAfterInquiryRefused",
     [] {
       BridgeState s = Plain();
       SetChipCode(s, {'k', '4', '1', '6', 'E', 3});
       return s;
     },
     {I},
     34,
     4,
     {I, CC}},
    {"Family8RevisionQueryFails",
     [] {
       BridgeState s = Plain();
       SetInquiryTag(s, "k432");
       SetProbe(s.probe, kSignedHead, "4323");
       return s;
     },
     {},
     8,
     0,
     {I, P},
     1},
    {"Family8Revision2",
     [] {
       BridgeState s = Plain();
       SetInquiryTag(s, "k432");
       SetProbe(s.probe, kSignedHead, "4322");
       return s;
     },
     {},
     8,
     2,
     {I, P}},
    {"Family12ProbeB5Answered",
     [] {
       BridgeState s = Plain();
       SetInquiryTag(s, "k641");
       s.probe_b5 = std::vector<std::uint8_t>(512, 0x00);
       return s;
     },
     {},
     30,
     0,
     {I, B5}},
    {"Family12ThresholdReached",
     [] {
       BridgeState s = Plain();
       SetInquiryTag(s, "k641");
       // Only byte 0xFDB1 of memory is set. The value 0xB4 reaches the threshold and gives
       // revision 5, while the scripted table shows that 0xB3 keeps revision 0.
       s.memory[0xFDB1] = 0xB4;
       return s;
     },
     {},
     12,
     5,
     {I, B5, M}},
    {"GarbageIsFamily0",
     [] {
       BridgeState s;
       std::fill(s.inquiry.begin(), s.inquiry.end(), 0xA5);
       // 0xC8 lies outside the boundaries of 3 to 16 that get read, so the descriptor is followed
       // by no data read, and the sequence is I, W, RB, CC.
       s.buffer1_offset_boundary = 0xC8;
       s.buffer1 = std::vector<std::uint8_t>(16, 0xA5);
       SetChipCode(s, {0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5});
       return s;
     },
     {W},
     0,
     0,
     {I, W, RB, CC}},
};

class IdentifyChipSimTest : public ::testing::TestWithParam<SimCase> {};

TEST_P(IdentifyChipSimTest, IdentifiesTheSimulatedBridge) {
  const SimCase& c = GetParam();
  ImmediateClock clock;
  sim::SimulatedTransport transport(clock);
  // Faults are injected after attaching but before IdentifyChip, so they apply from the very first
  // command.
  sim::SimulatedBridge& bridge = transport.Attach(kPath, c.state());
  for (Command command : c.refused) bridge.InjectFault(RefuseAlways(command));
  CountingChipNotifier notifier;

  const std::uint16_t result = IdentifyChip(Device{transport, kPath}, notifier);

  EXPECT_EQ(ChipFamilyOf(result), c.family);
  EXPECT_EQ(ChipRevisionOf(result), c.revision);
  std::vector<Command> seen;
  // Classifying the CDBs the bridge actually saw checks the real request order, not just the final
  // result.
  for (const auto& cdb : bridge.seen()) seen.push_back(sim::ClassifyCdb(cdb));
  EXPECT_EQ(Sequence(seen), Sequence(c.sequence));
  EXPECT_EQ(notifier.failures(), c.failures_shown);
}

INSTANTIATE_TEST_SUITE_P(MainRoutes, IdentifyChipSimTest, ::testing::ValuesIn(kSimCases), CaseName);

struct AdapterCase {
  const char* name;
  std::uint32_t adapter_limit;
  std::uint8_t family;
  std::vector<Command> sequence;
  bool told;
};

void PrintTo(const AdapterCase& c, std::ostream* os) { *os << c.name; }

class IdentifyChipAdapterTest : public ::testing::TestWithParam<AdapterCase> {};

// A KTB704 known only by its 64 KiB buffer id 1, behind an adapter that takes so much in one
// request: a read the adapter cannot carry is not sent, and the user learns why.
TEST_P(IdentifyChipAdapterTest, TheIdentificationReadMustFitTheAdapter) {
  // A boundary of 16 asks for 0x10000 bytes, which is exactly the buffer size. The "Fits" case
  // carries that size, and "TooSmall" carries half of it.
  const AdapterCase& c = GetParam();
  ImmediateClock clock;
  sim::SimulatedTransport transport(clock);
  BridgeState state = Plain();
  state.buffer1_offset_boundary = 16;
  state.buffer1 = std::vector<std::uint8_t>(0x10000, 0x00);
  state.buffer1[4] = 0x07;
  state.buffer1[5] = 0x05;
  sim::SimulatedBridge& bridge = transport.Attach(kPath, state);
  // Refusing the bridge word forces the buffer route. That route is the only one here that makes
  // the large identification read.
  bridge.InjectFault(RefuseAlways(W));
  // The limit is set after attaching and before identification, so it is in force for the buffer
  // read.
  transport.SetAdapterLimit(kPath, c.adapter_limit);
  CountingChipNotifier notifier;

  const std::uint16_t result = IdentifyChip(Device{transport, kPath}, notifier);

  EXPECT_EQ(ChipFamilyOf(result), c.family);
  std::vector<Command> seen;
  for (const auto& cdb : bridge.seen()) seen.push_back(sim::ClassifyCdb(cdb));
  EXPECT_EQ(Sequence(seen), Sequence(c.sequence));
  if (c.told) {
    // Exactly one message is expected, naming the identification read, the 0x10000 bytes it
    // needed, and the adapter's limit. In the "TooSmall" case the data read is never sent, so only
    // the descriptor RB appears before CC.
    EXPECT_EQ(notifier.messages(),
              std::vector<std::string>{TransferTooLargeMessage(LargeRequest::kIdentificationRead,
                                                               0x10000, c.adapter_limit)});
  } else {
    EXPECT_TRUE(notifier.messages().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Limits, IdentifyChipAdapterTest,
    ::testing::Values(AdapterCase{"Fits", 0x10000, kFamilyKtb704, {I, W, RB, RB}, false},
                      AdapterCase{"TooSmall", 0x8000, kFamilyNone, {I, W, RB, CC}, true}),
    CaseName);

// Unplugging before identification gives result 0, and no CDB at all reaches the bridge.
TEST(IdentifyChipSimTest, UnpluggedBridgeIsFamily0) {
  ImmediateClock clock;
  sim::SimulatedTransport transport(clock);
  sim::SimulatedBridge& bridge = transport.Attach(kPath, sim::Ktb716State());
  bridge.Unplug();
  CountingChipNotifier notifier;
  EXPECT_EQ(IdentifyChip(Device{transport, kPath}, notifier), 0);
  EXPECT_TRUE(bridge.seen().empty());
}

}  // namespace
}  // namespace corvane::chip_identification_sim_test
