/*
 * Tests the bulk-only transport helpers: parsing a command block wrapper from raw bytes, judging
 * whether a parsed wrapper is meaningful for LUN 0, building a status wrapper, and planning a data
 * phase. Every wrapper case starts from the same well-formed 31-byte INQUIRY wrapper and changes
 * one byte or the packet size, so a failure points at that field. The data-phase table walks the
 * thirteen host-against-device cases and checks three things: how many bytes move, the residue the
 * host is told, and whether a phase error is raised.
 */
#include "sim/bulk_only_transport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "case_name.h"

namespace corvane::sim::bulk_only_transport_test {
namespace {

using ::testing::ElementsAre;

// A CBW as a host puts it on the wire: tag 0x11223344, INQUIRY for 36 bytes in.
std::vector<std::uint8_t> InquiryCbw() {
  // The packet is 31 bytes: 15 header bytes, then a 16-byte CDB field of which only the first six
  // are used. ParseCbw reads the tag and length little-endian, so bytes 4 to 7 give 0x11223344 and
  // bytes 8 to 11 give 36.
  return {0x55, 0x53, 0x42, 0x43,  // "USBC"
          0x44, 0x33, 0x22, 0x11,  // tag
          0x24, 0x00, 0x00, 0x00,  // 36 bytes
          0x80, 0x00, 0x06,        // data in, LUN 0, 6-byte CDB
          0x12, 0x00, 0x00, 0x00, 0x24, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
}

TEST(ParseCbwTest, ReadsTheFieldsLittleEndian) {
  const auto cbw = ParseCbw(InquiryCbw());
  ASSERT_TRUE(cbw.has_value());
  EXPECT_EQ(cbw->tag, 0x11223344u);
  EXPECT_EQ(cbw->data_transfer_length, 36u);
  EXPECT_TRUE(cbw->data_in());
  EXPECT_EQ(cbw->host_direction(), PhaseDirection::kIn);
  EXPECT_THAT(cbw->command(), ElementsAre(0x12, 0x00, 0x00, 0x00, 0x24, 0x00));
  EXPECT_TRUE(IsMeaningful(*cbw, 0));
}

// A zero transfer length decides the direction by itself. With the in flag still set at byte 12, a
// length of 0 gives kNone. Setting the length to 1 and the flag byte to 0x00 gives kOut.
TEST(ParseCbwTest, NoDataMeansNoDirectionWhateverTheFlag) {
  auto bytes = InquiryCbw();
  bytes[8] = 0;
  EXPECT_EQ(ParseCbw(bytes)->host_direction(), PhaseDirection::kNone);
  bytes[8] = 1;
  bytes[12] = 0x00;
  EXPECT_EQ(ParseCbw(bytes)->host_direction(), PhaseDirection::kOut);
}

struct CbwCase {
  const char* name;
  std::size_t at;  // the byte changed (or, past the end, the packet's new size)
  std::uint8_t value;
  bool valid;
  bool meaningful;
};

void PrintTo(const CbwCase& c, std::ostream* os) { *os << c.name; }

class CbwCheckTest : public ::testing::TestWithParam<CbwCase> {};

TEST_P(CbwCheckTest, ValidAndMeaningful) {
  auto bytes = InquiryCbw();
  // When `at` lies past the 31-byte packet (99 in the table), `value` is the new size instead.
  // "ShortPacket" becomes 30 bytes and "LongPacket" 32, and ParseCbw rejects both.
  if (GetParam().at >= bytes.size()) {
    bytes.resize(GetParam().value);
  } else {
    bytes[GetParam().at] = GetParam().value;
  }
  const auto cbw = ParseCbw(bytes);
  ASSERT_EQ(cbw.has_value(), GetParam().valid);
  if (cbw) {
    EXPECT_EQ(IsMeaningful(*cbw, 0), GetParam().meaningful);
    // A CDB length above kLargestCdb still parses ("SeventeenByteCdb" is valid), but command()
    // must then give no bytes at all.
    if (cbw->cdb_length > kLargestCdb) {
      EXPECT_TRUE(cbw->command().empty());
    }
  }
}

// Only the packet size and the signature decide whether a wrapper parses. Reserved flag or LUN
// bits, a LUN other than 0, and a CDB length of 0 or 17 all parse but are not meaningful, while 16
// is both.
INSTANTIATE_TEST_SUITE_P(Cases, CbwCheckTest,
                         ::testing::Values(CbwCase{"ShortPacket", 99, 30, false, false},
                                           CbwCase{"LongPacket", 99, 32, false, false},
                                           CbwCase{"WrongSignature", 3, 0x44, false, false},
                                           CbwCase{"ReservedFlagBit", 12, 0x81, true, false},
                                           CbwCase{"SecondLun", 13, 0x01, true, false},
                                           CbwCase{"ReservedLunBits", 13, 0x10, true, false},
                                           CbwCase{"EmptyCdb", 14, 0, true, false},
                                           CbwCase{"SixteenByteCdb", 14, 16, true, true},
                                           CbwCase{"SeventeenByteCdb", 14, 17, true, false}),
                         CaseName);

TEST(BuildCswTest, SignatureTagResidueStatus) {
  // Thirteen bytes: signature, tag little-endian, residue 0x0200 as 00 02 00 00, then the status
  // byte, which is 0x01 for kFailed.
  EXPECT_THAT(
      BuildCsw(0x11223344, 0x0200, CswStatus::kFailed),
      ElementsAre(0x55, 0x53, 0x42, 0x53, 0x44, 0x33, 0x22, 0x11, 0x00, 0x02, 0x00, 0x00, 0x01));
}

// The transport's thirteen cases: what the host expects against what the device means to move.
struct PhaseCase {
  const char* name;
  PhaseDirection host;
  std::uint32_t host_length;
  PhaseDirection device;
  std::uint32_t device_length;
  // Bytes that actually move. When the directions agree this is the smaller of the two lengths;
  // otherwise it is 0.
  std::uint32_t transfer;
  // What the host is told it did not get: its own length minus `transfer`.
  std::uint32_t residue;
  bool phase_error;
};

void PrintTo(const PhaseCase& c, std::ostream* os) { *os << c.name; }

class PlanDataPhaseTest : public ::testing::TestWithParam<PhaseCase> {};

TEST_P(PlanDataPhaseTest, SettlesTheCase) {
  const PhaseCase& c = GetParam();
  const DataPhasePlan plan = PlanDataPhase(c.host, c.host_length, c.device, c.device_length);
  EXPECT_EQ(plan.transfer, c.transfer);
  EXPECT_EQ(plan.residue, c.residue);
  EXPECT_EQ(plan.phase_error, c.phase_error);
}

using D = PhaseDirection;
// Worked cases. In C5 the host asks 1024 in and the device has 16, so 16 move and the residue is
// 1008. In C7 the host asks only 8 of 36, so 8 move with residue 0 and a phase error. In C8 and
// C10 the directions oppose, so nothing moves, the residue is the full host length, and a phase
// error is raised. In C2 and C3 the host expects no data, so the residue is 0 but a phase error is
// still raised.
INSTANTIATE_TEST_SUITE_P(
    ThirteenCases, PlanDataPhaseTest,
    ::testing::Values(PhaseCase{"C1_HnDn", D::kNone, 0, D::kNone, 0, 0, 0, false},
                      PhaseCase{"C2_HnDi", D::kNone, 0, D::kIn, 8, 0, 0, true},
                      PhaseCase{"C3_HnDo", D::kNone, 0, D::kOut, 512, 0, 0, true},
                      PhaseCase{"C4_HiDn", D::kIn, 18, D::kNone, 0, 0, 18, false},
                      PhaseCase{"C5_HiMoreThanDi", D::kIn, 1024, D::kIn, 16, 16, 1008, false},
                      PhaseCase{"C6_HiEqualsDi", D::kIn, 36, D::kIn, 36, 36, 0, false},
                      PhaseCase{"C7_HiLessThanDi", D::kIn, 8, D::kIn, 36, 8, 0, true},
                      PhaseCase{"C8_HiDo", D::kIn, 512, D::kOut, 512, 0, 512, true},
                      PhaseCase{"C9_HoDn", D::kOut, 512, D::kNone, 0, 0, 512, false},
                      PhaseCase{"C10_HoDi", D::kOut, 512, D::kIn, 512, 0, 512, true},
                      PhaseCase{"C11_HoMoreThanDo", D::kOut, 1536, D::kOut, 1024, 1024, 512, false},
                      PhaseCase{"C12_HoEqualsDo", D::kOut, 1024, D::kOut, 1024, 1024, 0, false},
                      PhaseCase{"C13_HoLessThanDo", D::kOut, 512, D::kOut, 1024, 512, 0, true}),
    CaseName);

}  // namespace
}  // namespace corvane::sim::bulk_only_transport_test
