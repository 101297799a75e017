/*
 * Drives IdentifyChip against a scripted bridge that answers each kind of request from a table and
 * refuses the rest, then checks the packed family and revision, the exact order of requests, and
 * how many failures were shown. Requests are told apart by their CDB bytes alone, so the table
 * cases, the request-layout tests and the random-garbage test all share one classifier. The answer
 * helpers build the byte layouts each route reads, such as the tag at INQUIRY byte 36 or the
 * buffer bytes at 3 to 5. The final tests check pure helpers directly: hex formatting, model-code
 * lookup and result packing.
 */
#include "device/chip_identification.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "case_name.h"
#include "fake_transport.h"

namespace corvane::chip_identification_test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// What identification may ask a bridge, told apart by the CDB.
enum class Ask {
  kInquiry,
  kProbe,
  kProbeAlt,
  kBridgeWord,
  kBufferDescriptor,
  kBufferData,
  kChipCode,
  kProbeB5,
  kBridgeMemory,
  kRequestSense,
  kOther,
};

// Names used in the sequence text. The "?" fallback is reached only by a value outside the
// enumeration.
const char* AskName(Ask ask) {
  switch (ask) {
    case Ask::kInquiry:
      return "INQUIRY";
    case Ask::kProbe:
      return "BridgeProbe";
    case Ask::kProbeAlt:
      return "BridgeProbeAlt";
    case Ask::kBridgeWord:
      return "ReadBridgeWord";
    case Ask::kBufferDescriptor:
      return "ReadBuffer(descriptor)";
    case Ask::kBufferData:
      return "ReadBuffer(data)";
    case Ask::kChipCode:
      return "ReadChipCode";
    case Ask::kProbeB5:
      return "ProbeB5";
    case Ask::kBridgeMemory:
      return "ReadBridgeMemory";
    case Ask::kRequestSense:
      return "REQUEST SENSE";
    case Ask::kOther:
      return "other";
  }
  return "?";
}

// Byte 0 picks the kind of request. For 0xDF and 0x3C a second byte splits it further: byte 11
// separates bridge word from memory, and byte 1 separates buffer descriptor from buffer data. For
// 0xFF, bytes 1 and 2 must both match. at() throws on a CDB shorter than the byte it reads.
Ask Classify(const std::vector<std::uint8_t>& cdb) {
  switch (cdb.at(0)) {
    case 0x12:
      return Ask::kInquiry;
    case 0xE0:
      return Ask::kProbe;
    case 0xFE:
      return Ask::kProbeAlt;
    case 0xB5:
      return Ask::kProbeB5;
    case 0x03:
      return Ask::kRequestSense;
    case 0xDF:
      if (cdb.at(11) == 0xFF) return Ask::kBridgeWord;
      if (cdb.at(11) == 0xFD) return Ask::kBridgeMemory;
      return Ask::kOther;
    case 0x3C:
      if (cdb.at(1) == 3) return Ask::kBufferDescriptor;
      if (cdb.at(1) == 1) return Ask::kBufferData;
      return Ask::kOther;
    case 0xFF:
      return cdb.at(1) == 0x04 && cdb.at(2) == 0x30 ? Ask::kChipCode : Ask::kOther;
    default:
      return Ask::kOther;
  }
}

std::string Sequence(const std::vector<Ask>& asks) {
  std::string text;
  for (Ask ask : asks) text += std::string(text.empty() ? "" : ", ") + AskName(ask);
  return text;
}

// A bridge that answers each kind of request from a table: an entry answers GOOD with its bytes
// (as many as the request holds), a missing entry is refused with CHECK CONDITION. REQUEST SENSE is
// always answered.
using Answers = std::map<Ask, Bytes>;

class ScriptedBridge {
 public:
  // The responder captures this object, so every answer comes from this bridge's own table.
  explicit ScriptedBridge(Answers answers) : answers_(std::move(answers)) {
    transport.set_responder([this](const ScsiRequest& request) { return Answer(request); });
  }

  // The fixed path is the one the unopenable-device test refuses.
  std::uint16_t Identify() { return IdentifyChip(Device{transport, "usbstor#disk0"}, notifier); }

  std::vector<Ask> asked() const {
    std::vector<Ask> asks;
    for (const auto& request : transport.requests) asks.push_back(Classify(request.cdb));
    return asks;
  }
  // Returns the earliest request of that kind, or nullptr. Several tests dereference the result
  // directly where the route guarantees the request was sent.
  const testing::RecordedRequest* first(Ask ask) const {
    for (const auto& request : transport.requests) {
      if (Classify(request.cdb) == ask) return &request;
    }
    return nullptr;
  }

  testing::FakeTransport transport;
  CountingChipNotifier notifier;

 private:
  // REQUEST SENSE always reports 18 bytes. A missing entry returns status 2, which is CHECK
  // CONDITION, with nothing transferred.
  ScsiOutcome Answer(const ScsiRequest& request) {
    const Ask ask = Classify(std::vector<std::uint8_t>(request.cdb.begin(), request.cdb.end()));
    if (ask == Ask::kRequestSense) return {true, 0, 0, 18};
    const auto found = answers_.find(ask);
    if (found == answers_.end()) return {true, 0, 2, 0};
    // The answer is cut to the request's buffer and reported by its length. A 40-byte INQUIRY
    // answer fills a 40-byte request, while a 5-byte buffer answer to a 16-byte read reports 5 and
    // leaves the rest of the buffer untouched.
    const std::size_t n = std::min(found->second.size(), request.data.size());
    std::copy_n(found->second.begin(), n, request.data.begin());
    return {true, 0, 0, static_cast<std::uint32_t>(n)};
  }

  Answers answers_;
};

// --- Device answers -------------------------------------------------------------------------

// 40 bytes of INQUIRY data whose vendor-specific bytes 36 to 39 hold `tag`.
Bytes Inquiry(std::string_view tag) {
  // 40 bytes match the 40-byte INQUIRY that identification sends.
  Bytes data(40, 0);
  std::copy(tag.begin(), tag.end(), data.begin() + 36);
  return data;
}

// INQUIRY data that names no family: the bridge has more to say.
Bytes PlainInquiry() { return Inquiry("    "); }

// A probe response: bytes 0 to 5 as given, bytes 8 to 11 the model code and revision character.
Bytes Probe(std::array<std::uint8_t, 6> head, std::string_view model_and_revision) {
  Bytes data(16, 0);
  std::copy(head.begin(), head.end(), data.begin());
  std::copy(model_and_revision.begin(), model_and_revision.end(), data.begin() + 8);
  // Bytes 12 to 15 are fixed for every probe answer, whatever the model text is.
  data[12] = 0x00;
  data[13] = 0x02;
  data[14] = 0x00;
  data[15] = 0x08;
  return data;
}

// A signed probe response with the USB identifiers 0x152D:0x0A0B, which are not the maker's
// identifier pair.
Bytes SignedProbe(std::string_view model_and_revision) {
  return Probe({0xF4, 0xE7, 0x15, 0x2D, 0x0A, 0x0B}, model_and_revision);
}

Bytes Word(std::uint8_t byte0) { return {byte0, 0x00}; }

// Byte 0 is the offset boundary. The data read that follows asks for 1 << boundary bytes.
Bytes Descriptor(std::uint8_t offset_boundary) { return {offset_boundary, 0, 0, 0}; }

// Buffer data of `size` bytes with bytes 3 to 5 as given.
Bytes BufferData(std::uint8_t b3, std::uint8_t b4, std::uint8_t b5, std::size_t size = 16) {
  // The 0xA5 fill makes every byte except 3 to 5 nonzero. The size must be at least 6.
  Bytes data(size, 0xA5);
  data[3] = b3;
  data[4] = b4;
  data[5] = b5;
  return data;
}

// A chip code answer: the given bytes, then zeros up to 40.
Bytes ChipCode(Bytes code) {
  // Pads with zeros to 40 bytes, so a short code ends at a zero byte. A longer one would be cut to
  // 40.
  code.resize(40, 0);
  return code;
}
Bytes ChipCode(std::string_view text) { return ChipCode(Bytes(text.begin(), text.end())); }

// Four bytes of bridge memory from 0xFDB0.
Bytes MemoryFdb0(std::uint8_t fdb1) { return {0x00, fdb1, 0x00, 0x00}; }

// --- The table ------------------------------------------------------------------------------

constexpr Ask I = Ask::kInquiry;
constexpr Ask W = Ask::kBridgeWord;
constexpr Ask P = Ask::kProbe;
constexpr Ask PA = Ask::kProbeAlt;
constexpr Ask BD = Ask::kBufferDescriptor;
constexpr Ask BB = Ask::kBufferData;
constexpr Ask RS = Ask::kRequestSense;
constexpr Ask CC = Ask::kChipCode;
constexpr Ask B5 = Ask::kProbeB5;
constexpr Ask M = Ask::kBridgeMemory;

struct Case {
  const char* name;
  Answers answers;
  std::uint8_t family;
  std::uint8_t revision;
  std::vector<Ask> sequence;  // every request, in order
  // How many failures the notifier must have counted. The family 8 failure cases expect 1.
  int failures_shown = 0;
};

// Answers for the probe routes: INQUIRY names nothing, the bridge word reads `word`.
Answers ProbeRoute(Answers more, std::uint8_t word = 0x00) {
  // emplace never replaces an existing entry, so an INQUIRY or bridge word entry the case gives
  // itself wins over these defaults.
  more.emplace(Ask::kInquiry, PlainInquiry());
  more.emplace(Ask::kBridgeWord, Word(word));
  return more;
}

// Answers for the buffer route: INQUIRY names nothing, the bridge word is refused.
Answers BufferRoute(Answers more) {
  // There is no bridge word entry, so that request is refused, and identification moves on to
  // buffer id 1.
  more.emplace(Ask::kInquiry, PlainInquiry());
  return more;
}

// Each case is one answer table and the exact requests it should produce. For example,
// "BufferBoundary16IsLargestRead" reads 65536 bytes, while boundaries 2, 17 and 255 get only a
// descriptor read before the chip code. In "BufferDescriptorRefused" a refused buffer request is
// followed by REQUEST SENSE. In "Family8FromProbeKeepsItsRevisionOnFailure" the probe is asked
// twice, and the family 8 failure cases show one failure.
const Case kCases[] = {
    // INQUIRY names the model.
    {"InquiryK716IsKtb716AndAsksNothingMore", {{I, Inquiry("k716")}}, 22, 0, {I}},
    {"InquiryK705IsKtb704AndAsksNothingMore", {{I, Inquiry("k705")}}, 19, 0, {I}},
    {"InquiryK434IsFamily9", {{I, Inquiry("k434")}}, 9, 0, {I}},
    {"InquiryRepeatedCodeTakesLowestRow435", {{I, Inquiry("k435")}}, 9, 0, {I}},
    {"InquiryRepeatedCodeTakesLowestRow413", {{I, Inquiry("k413")}}, 2, 0, {I}},
    {"InquiryK415IsFamily36", {{I, Inquiry("k415")}}, 36, 0, {I}},
    {"InquiryK650IsFamily30WithoutRefinement", {{I, Inquiry("k650")}}, 30, 0, {I}},
    {"InquiryUpperCaseKIsNoTag",
     {{I, Inquiry("K716")}, {W, Word(0x00)}, {P, SignedProbe("7051")}},
     19,
     1,
     {I, W, P}},
    {"InquiryShortAnswerLeavesTagZero",
     {{I, Bytes(36, 0x6B)}, {W, Word(0x20)}, {P, Bytes(16, 0x00)}},
     36,
     0,
     {I, W, P}},

    // INQUIRY fails: straight to the chip code.
    {"NothingAnsweredIsFamily0", {}, 0, 0, {I, CC}},
    {"InquiryRefusedSkipsToChipCode",
     {{W, Word(0x60)}, {P, SignedProbe("7161")}, {CC, ChipCode(Bytes{'k', '4', '1', '6', 'E', 3})}},
     34,
     4,
     {I, CC}},

    // BridgeProbe with the signature.
    {"ProbeModel716IsKtb716Revision1", ProbeRoute({{P, SignedProbe("7161")}}), 22, 1, {I, W, P}},
    {"ProbeModel705IsKtb704Revision3", ProbeRoute({{P, SignedProbe("7053")}}), 19, 3, {I, W, P}},
    {"ProbeMakerIdentifiersAreFamily39WhateverTheModel",
     ProbeRoute({{P, Probe({0xF4, 0xE7, 0x15, 0x2D, 0x24, 0x13}, "7161")}}),
     39,
     0,
     {I, W, P}},
    {"ProbeVendorWithoutLeadingZerosStillLooksUpModel",
     ProbeRoute({{P, Probe({0xF4, 0xE7, 0x01, 0x52, 0xD2, 0x33}, "7052")}}),
     19,
     2,
     {I, W, P}},
    {"ProbeOnlyProductMatchingIsNoFamily39",
     ProbeRoute({{P, Probe({0xF4, 0xE7, 0x15, 0x2E, 0x24, 0x13}, "7161")}}),
     22,
     1,
     {I, W, P}},
    {"ProbeModel434IsFamily9WithRevision", ProbeRoute({{P, SignedProbe("4342")}}), 9, 2, {I, W, P}},
    {"ProbeRevisionWrapsModulo256", ProbeRoute({{P, SignedProbe("716/")}}), 22, 0xFF, {I, W, P}},
    {"ProbeUnknownModelKeepsRevisionAndAsksChipCode",
     ProbeRoute({{P, SignedProbe("9994")}}),
     0,
     4,
     {I, W, P, CC}},
    {"ProbeUnknownModelThenChipCodeTag",
     ProbeRoute({{P, SignedProbe("9994")}, {CC, ChipCode("k618A3")}}),
     32,
     4,
     {I, W, P, CC}},
    {"ProbeModelCutShortByZeroMatchesNothing",
     ProbeRoute({{P, Probe({0xF4, 0xE7, 0x15, 0x2D, 0x0A, 0x0B}, std::string_view("71\0"
                                                                                  "1",
                                                                                  4))}}),
     0,
     1,
     {I, W, P, CC}},

    // BridgeProbe answers without the signature: bits 5 and 6 of the bridge word.
    {"BitField0IsFamily35", ProbeRoute({{P, Bytes(16, 0x00)}}, 0x9F), 35, 0, {I, W, P}},
    {"BitField1IsFamily36", ProbeRoute({{P, Bytes(16, 0x00)}}, 0x20), 36, 0, {I, W, P}},
    {"BitField2IsFamily37", ProbeRoute({{P, Bytes(16, 0x00)}}, 0x40), 37, 0, {I, W, P}},
    {"BitField3IsFamily38", ProbeRoute({{P, Bytes(16, 0x00)}}, 0x60), 38, 0, {I, W, P}},
    {"BitFieldIgnoresBit7", ProbeRoute({{P, Bytes(16, 0x00)}}, 0xE0), 38, 0, {I, W, P}},
    {"BitFieldRunsNoLookup",
     ProbeRoute({{P, Probe({0xF4, 0x00, 0x15, 0x2D, 0x07, 0x16}, "7161")}}, 0x20),
     36,
     0,
     {I, W, P}},

    // BridgeProbe refused: the second probe form.
    {"AltProbeModel705IsKtb704Revision2",
     ProbeRoute({{PA, SignedProbe("7052")}}),
     19,
     2,
     {I, W, P, PA}},
    {"AltProbeModel716IsKtb716Revision1",
     ProbeRoute({{PA, SignedProbe("7161")}}),
     22,
     1,
     {I, W, P, PA}},
    {"AltProbeHasNoMakerIdentifierTest",
     ProbeRoute({{PA, Probe({0xF4, 0xE7, 0x15, 0x2D, 0x24, 0x13}, "7161")}}),
     22,
     1,
     {I, W, P, PA}},
    {"AltProbeHasNo434Test", ProbeRoute({{PA, SignedProbe("4342")}}), 0, 2, {I, W, P, PA, CC}},
    {"AltProbeWithoutSignatureIsNothing",
     ProbeRoute({{PA, Probe({0xE7, 0xF4, 0, 0, 0, 0}, "7161")}}),
     0,
     0,
     {I, W, P, PA, CC}},
    {"BothProbesRefusedIsNothing", ProbeRoute({}), 0, 0, {I, W, P, PA, CC}},

    // ReadBridgeWord refused: buffer id 1.
    {"BufferBytes0705IsKtb704",
     BufferRoute({{BD, Descriptor(4)}, {BB, BufferData(0x11, 0x07, 0x05)}}),
     19,
     0,
     {I, W, BD, BB}},
    {"BufferBytes0659IsFamily14",
     BufferRoute({{BD, Descriptor(4)}, {BB, BufferData(0x00, 0x06, 0x59)}}),
     14,
     0,
     {I, W, BD, BB}},
    {"BufferBytes363531IsFamily15",
     BufferRoute({{BD, Descriptor(4)}, {BB, BufferData(0x36, 0x35, 0x31)}}),
     15,
     0,
     {I, W, BD, BB}},
    {"BufferBytes0579AreNoFamily",
     BufferRoute({{BD, Descriptor(4)}, {BB, BufferData(0x00, 0x05, 0x79)}}),
     0,
     0,
     {I, W, BD, BB, CC}},
    {"BufferBytes0569AreNoFamily",
     BufferRoute({{BD, Descriptor(4)}, {BB, BufferData(0x00, 0x05, 0x69)}}),
     0,
     0,
     {I, W, BD, BB, CC}},
    {"BufferBytes0716AreNoFamilyAndAskChipCode",
     BufferRoute(
         {{BD, Descriptor(4)}, {BB, BufferData(0x11, 0x07, 0x16)}, {CC, ChipCode("k94360")}}),
     11,
     1,
     {I, W, BD, BB, CC}},
    {"BufferDescriptorRefused", BufferRoute({}), 0, 0, {I, W, BD, RS, CC}},
    {"BufferDataRefused", BufferRoute({{BD, Descriptor(4)}}), 0, 0, {I, W, BD, BB, RS, CC}},
    {"BufferBoundary3IsSmallestRead",
     BufferRoute({{BD, Descriptor(3)}, {BB, BufferData(0x00, 0x07, 0x05, 8)}}),
     19,
     0,
     {I, W, BD, BB}},
    {"BufferBoundary2IsNotRead", BufferRoute({{BD, Descriptor(2)}}), 0, 0, {I, W, BD, CC}},
    {"BufferBoundary16IsLargestRead",
     BufferRoute({{BD, Descriptor(16)}, {BB, BufferData(0x00, 0x07, 0x05, 65536)}}),
     19,
     0,
     {I, W, BD, BB}},
    {"BufferBoundary17IsNotRead", BufferRoute({{BD, Descriptor(17)}}), 0, 0, {I, W, BD, CC}},
    {"BufferBoundary255IsNotRead", BufferRoute({{BD, Descriptor(255)}}), 0, 0, {I, W, BD, CC}},
    {"BufferShortAnswerReadsZeros",
     BufferRoute({{BD, Descriptor(4)}, {BB, Bytes{0x00, 0x00, 0x00, 0x11, 0x07}}}),
     0,
     0,
     {I, W, BD, BB, CC}},

    // Chip code tags.
    {"ChipCodeK412CDigit5IsRevision6",
     {{I, Inquiry("k412")}, {CC, ChipCode("k412C5")}},
     1,
     6,
     {I, CC}},
    {"ChipCodeRefusedGivesFamily1Revision1", {{I, Inquiry("k412")}}, 1, 1, {I, CC}},
    {"ChipCodeRefusedOverridesProbeRevisionOfFamily1",
     ProbeRoute({{P, SignedProbe("4123")}}),
     1,
     1,
     {I, W, P, CC}},
    {"ChipCodeRefusedLeavesOtherFamilies", {{I, Inquiry("k416")}}, 5, 0, {I, CC}},
    {"ChipCodeK414A3MakesFamily3Family4",
     {{I, Inquiry("k414")}, {CC, ChipCode("k414A3")}},
     4,
     0,
     {I, CC}},
    {"ChipCodeK414A3KeepsRevision",
     ProbeRoute({{P, SignedProbe("4147")}, {CC, ChipCode("k414A39")}}),
     4,
     7,
     {I, W, P, CC}},
    {"ChipCodeK416C0IsFamily5Revision1",
     {{I, Inquiry("k416")}, {CC, ChipCode("k416C0")}},
     5,
     1,
     {I, CC}},
    {"ChipCodeK416EAddsOneToCharacter",
     {{CC, ChipCode(Bytes{'k', '4', '1', '6', 'E', 3})}},
     34,
     4,
     {I, CC}},
    {"ChipCodeK618AIsFamily32", {{I, Inquiry("k618")}, {CC, ChipCode("k618A9")}}, 32, 10, {I, CC}},
    {"ChipCodeK431WithZeroByte5IsRevision1",
     {{I, Inquiry("k431")}, {CC, ChipCode("k431X")}},
     7,
     1,
     {I, CC}},
    {"ChipCodeK431WithDigitIsDigitPlusOne",
     {{I, Inquiry("k431")}, {CC, ChipCode("k431X5")}},
     7,
     6,
     {I, CC}},
    {"ChipCodeEndsAtZeroByte",
     {{I, Inquiry("k431")}, {CC, ChipCode(Bytes{'k', '4', '3', '1', 0, '5'})}},
     7,
     1,
     {I, CC}},
    {"ChipCodeK9436IsFamily11", {{I, Inquiry("k436")}, {CC, ChipCode("k94362")}}, 11, 3, {I, CC}},
    {"ChipCodeTagMayChangeAnyRefinedFamily",
     {{I, Inquiry("k618")}, {CC, ChipCode("k416C1")}},
     5,
     2,
     {I, CC}},
    {"ChipCodeWithoutTagChangesNothing",
     {{I, Inquiry("k416")}, {CC, ChipCode("k999Z9")}},
     5,
     0,
     {I, CC}},
    {"ChipCodeTagNeedsEveryCharacter", {{CC, ChipCode("k412")}}, 0, 0, {I, CC}},
    {"ChipCodeRevisionWrapsModulo256",
     {{CC, ChipCode(Bytes{'k', '4', '1', '6', 'E', 0xFF})}},
     34,
     0,
     {I, CC}},
    {"Family2IsNotRefined", {{I, Inquiry("k413")}, {CC, ChipCode("k412C5")}}, 2, 0, {I}},

    // Family 8: the revision query.
    {"Family8Revision1", {{I, Inquiry("k432")}, {P, SignedProbe("4321")}}, 8, 1, {I, P}},
    {"Family8Revision2", {{I, Inquiry("k432")}, {P, SignedProbe("4322")}}, 8, 2, {I, P}},
    {"Family8Revision3IsShownAsFailure",
     {{I, Inquiry("k432")}, {P, SignedProbe("4323")}},
     8,
     0,
     {I, P},
     1},
    {"Family8ProbeRefusedIsShownAsFailure", {{I, Inquiry("k432")}}, 8, 0, {I, P}, 1},
    {"Family8UnsignedAnswerIsShownAsFailure",
     {{I, Inquiry("k432")}, {P, Probe({0xF4, 0x00, 0, 0, 0, 0}, "4321")}},
     8,
     0,
     {I, P},
     1},
    {"Family8FromProbeKeepsItsRevisionOnFailure",
     ProbeRoute({{P, SignedProbe("4325")}}),
     8,
     5,
     {I, W, P, P},
     1},

    // Family 12: ProbeB5 and the bridge memory threshold.
    {"Family12ProbeB5AnsweredIsFamily30",
     {{I, Inquiry("k641")}, {B5, Bytes(512, 0x00)}},
     30,
     0,
     {I, B5}},
    {"Family12ProbeB5KeepsProbeRevision",
     ProbeRoute({{P, SignedProbe("6413")}, {B5, Bytes(512, 0x00)}}),
     30,
     3,
     {I, W, P, B5}},
    {"Family12ThresholdReachedIsRevision5",
     {{I, Inquiry("k641")}, {M, MemoryFdb0(0xB4)}},
     12,
     5,
     {I, B5, M}},
    {"Family12ThresholdMissedKeepsRevision",
     {{I, Inquiry("k641")}, {M, MemoryFdb0(0xB3)}},
     12,
     0,
     {I, B5, M}},
    {"Family12MemoryRefusedKeepsRevision", {{I, Inquiry("k641")}}, 12, 0, {I, B5, M}},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class IdentifyChipTest : public ::testing::TestWithParam<Case> {};

TEST_P(IdentifyChipTest, GivesFamilyRevisionAndAsksInOrder) {
  const Case& c = GetParam();
  ScriptedBridge bridge(c.answers);
  const std::uint16_t result = bridge.Identify();
  EXPECT_EQ(ChipFamilyOf(result), c.family);
  EXPECT_EQ(ChipRevisionOf(result), c.revision);
  // Comparing joined names shows both full orders on a mismatch, not just the first differing
  // index.
  EXPECT_EQ(Sequence(bridge.asked()), Sequence(c.sequence));
  EXPECT_EQ(bridge.notifier.failures(), c.failures_shown);
}

INSTANTIATE_TEST_SUITE_P(Routes, IdentifyChipTest, ::testing::ValuesIn(kCases), CaseName);

// --- What is sent --------------------------------------------------------------------------

TEST(IdentifyChipRequestsTest, AsksTheLengthsEachRouteReads) {
  {
    // The unknown model "9991" keeps the route going to the chip code, so one run shows all three
    // request lengths.
    ScriptedBridge bridge({{I, PlainInquiry()}, {W, Word(0)}, {P, SignedProbe("9991")}});
    bridge.Identify();
    EXPECT_EQ(bridge.first(I)->transfer_length, 40u);
    // INQUIRY carries its 40-byte allocation length in CDB byte 4.
    EXPECT_EQ(bridge.first(I)->cdb.at(4), 40);
    EXPECT_EQ(bridge.first(P)->transfer_length, 16u);
    EXPECT_EQ(bridge.first(CC)->transfer_length, 40u);
  }
  {
    ScriptedBridge bridge({{I, Inquiry("k432")}, {P, SignedProbe("4321")}});
    bridge.Identify();
    // The family 8 revision query is a 12-byte probe, not the usual 16.
    EXPECT_EQ(bridge.first(P)->transfer_length, 12u);
  }
  {
    ScriptedBridge bridge({{I, Inquiry("k641")}});
    bridge.Identify();
    const auto* b5 = bridge.first(B5);
    EXPECT_EQ(b5->transfer_length, 512u);
    EXPECT_EQ(b5->cdb.at(5), 0x64);
    EXPECT_EQ(b5->cdb.at(8), 0x01);
    // The memory read names address 0xFDB0 in bytes 6 and 7, a length of 4 in byte 4, and 0xFD in
    // byte 11, which Classify uses to tell it apart from the bridge word.
    EXPECT_EQ(bridge.first(M)->cdb,
              (Bytes{0xDF, 0x10, 0x00, 0x00, 0x04, 0x00, 0xFD, 0xB0, 0x00, 0x00, 0x00, 0xFD}));
  }
}

TEST(IdentifyChipRequestsTest, BufferRouteReadsBufferOneBySizeFromDescriptor) {
  // Boundaries 3, 4 and 16 give reads of 8, 16 and 65536 bytes. That covers the smallest size, a
  // typical one and the largest.
  for (std::uint8_t boundary : {std::uint8_t{3}, std::uint8_t{4}, std::uint8_t{16}}) {
    SCOPED_TRACE(boundary);
    ScriptedBridge bridge(BufferRoute({{BD, Descriptor(boundary)}}));
    bridge.Identify();
    EXPECT_EQ(bridge.first(BD)->cdb, (Bytes{0x3C, 0x03, 0x01, 0, 0, 0, 0, 0, 0x04, 0x00}));
    const std::uint32_t size = 1u << boundary;
    const auto* data = bridge.first(BB);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->transfer_length, size);
    // The size goes big-endian into bytes 6 to 8. For boundary 16, 65536 becomes 0x01, 0x00, 0x00.
    EXPECT_EQ(data->cdb,
              (Bytes{0x3C, 0x01, 0x01, 0, 0, 0, static_cast<std::uint8_t>(size >> 16),
                     static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size), 0x00}));
  }
}

TEST(IdentifyChipRequestsTest, UnopenableDeviceIsFamily0WithNothingSent) {
  ScriptedBridge bridge({{I, Inquiry("k716")}});
  // When the device cannot be opened, the result is 0, no request is sent, and no failure is
  // counted.
  bridge.transport.refuse_open("usbstor#disk0");
  EXPECT_EQ(bridge.Identify(), 0);
  EXPECT_TRUE(bridge.transport.requests.empty());
  EXPECT_EQ(bridge.notifier.failures(), 0);
}

// Whatever a device answers, identification reads only inside its buffers (the sanitizer build
// watches that), asks buffer id 1 only for a size it allows, and asks a bounded number of
// questions.
TEST(IdentifyChipRequestsTest, GarbageAnswersStayInsideBounds) {
  // A fixed seed makes all 2000 rounds repeat exactly from run to run.
  std::mt19937 random(20240611);
  const auto byte = [&] { return static_cast<std::uint8_t>(random() & 0xFF); };
  const auto garbage = [&](std::size_t max_length) {
    Bytes data(random() % (max_length + 1));
    for (auto& b : data) b = byte();
    return data;
  };
  for (int round = 0; round < 2000; ++round) {
    Answers answers;
    for (Ask ask : {I, W, P, PA, BD, BB, CC, B5, M}) {
      // About one answer in four is left out, so that request is refused.
      if (random() % 4 == 0) continue;  // refused
      // Buffer data gets up to 300 bytes, and every other answer up to 64.
      answers[ask] = garbage(ask == BB ? 300 : 64);
    }
    // Steer some rounds deeper: a tag start, a signature, a plausible boundary.
    if (random() % 2 && answers.count(I) && answers[I].size() > 36) answers[I][36] = 'k';
    if (random() % 2 && answers.count(P) && answers[P].size() > 1) {
      answers[P][0] = 0xF4;
      answers[P][1] = 0xE7;
    }
    // byte() % 20 gives 0 to 19, which lands on both sides of the 3 to 16 range of boundaries that
    // get read.
    if (random() % 2 && answers.count(BD) && !answers[BD].empty()) answers[BD][0] = byte() % 20;
    ScriptedBridge bridge(answers);
    const std::uint16_t result = bridge.Identify();
    EXPECT_LE(ChipFamilyOf(result), 39);
    // Every route, whatever the answers, ends within six requests.
    EXPECT_LE(bridge.transport.requests.size(), 6u);
    if (const auto* data = bridge.first(BB)) {
      // A data read is only ever asked after a descriptor answer, and its size must be 1 <<
      // boundary for a boundary from 3 to 16.
      const std::uint8_t boundary = bridge.first(BD)->data.at(0);
      EXPECT_GE(boundary, 3);
      EXPECT_LE(boundary, 16);
      EXPECT_EQ(data->transfer_length, 1u << boundary);
    }
    // The test stops at the first failing round and names it, so one bad round does not flood the
    // output with thousands of repeats.
    if (HasFailure()) {
      ADD_FAILURE() << "round " << round;
      break;
    }
  }
}

// --- Pure parts ----------------------------------------------------------------------------

TEST(HexPairTextTest, FormatsWithoutLeadingZeros) {
  // Each byte loses its leading zero digit: 0x01 0x52 gives "152", and 0x0A 0x0B gives "AB". A
  // zero byte still prints as one "0", so 0x00 0x00 gives "00".
  const struct {
    std::uint8_t high, low;
    const char* text;
  } cases[] = {
      {0x15, 0x2D, "152D"}, {0x24, 0x13, "2413"}, {0x01, 0x52, "152"},  {0xD2, 0x33, "D233"},
      {0x0A, 0x0B, "AB"},   {0x00, 0x00, "00"},   {0xFF, 0xFF, "FFFF"},
  };
  for (const auto& c : cases) EXPECT_EQ(HexPairText(c.high, c.low), c.text);
}

// Only the first three characters are compared, and the first matching row wins. "7161" finds the
// same row as "716". Text shorter than three characters, or cut short by a zero byte, matches no
// row and gives 0.
TEST(LookupModelCodeTest, FindsFirstRowComparingThreeCharacters) {
  const struct {
    std::string_view text;
    std::uint8_t family;
  } cases[] = {
      {"716", 22},
      {"705", 19},
      {"7161", 22},
      {"435", 9},
      {"436", 11},
      {"414", 3},
      {"416", 5},
      {"412", 1},
      {"413", 2},
      {"431", 7},
      {"415", 36},
      {"650", 30},
      {"641", 12},
      {"434", 0},
      {"71", 0},
      {"", 0},
      {std::string_view("71\0", 3), 0},
      {"000", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(LookupModelCode(c.text), c.family) << c.text;
}

// Looks up every row's own code. A repeated code always resolves to its first row, so the later
// rows' families are never reached. The counts confirm that "716" and "705" each appear once.
TEST(LookupModelCodeTest, RowsReachedByLookupAreExactlyTheUnrepeatedOnes) {
  std::set<std::uint8_t> reached;
  for (const auto code : kModelCodes) {
    if (const std::uint8_t family = LookupModelCode(code); family != 0) reached.insert(family);
  }
  const std::set<std::uint8_t> expected = {1,  2,  3,  5,  6,  7,  8,  9,  11, 12, 13, 14, 15,
                                           16, 17, 18, 19, 20, 21, 22, 30, 31, 32, 33, 36};
  EXPECT_EQ(reached, expected);
  EXPECT_EQ(std::count(kModelCodes.begin(), kModelCodes.end(), "716"), 1);
  EXPECT_EQ(std::count(kModelCodes.begin(), kModelCodes.end(), "705"), 1);
}

// The family sits in the low byte and the revision in the high byte: family 22 is 0x16, and with
// revision 0xA1 the result is 0xA116.
TEST(ChipIdentificationTest, ResultPacksFamilyLowRevisionHigh) {
  const std::uint16_t packed = MakeChipIdentification(kFamilyKtb716, 0xA1);
  EXPECT_EQ(packed, 0xA116);
  EXPECT_EQ(ChipFamilyOf(packed), 22);
  EXPECT_EQ(ChipRevisionOf(packed), 0xA1);
}

}  // namespace
}  // namespace corvane::chip_identification_test
