/*
 * Tests PassThroughIn, PassThroughOut and CanOpenExclusively against a FakeTransport that records
 * each request, open and close. Responders built by Deliver fill the request buffer and set the
 * outcome, so each test checks both what was asked for (transfer length, open mode, direction,
 * timeout) and what reached the caller's destination and moved count. Cases cover empty and
 * one-byte buffers, short answers, each outcome field, refused opens and CDB-dependent write
 * timeouts.
 */
#include "device/pass_through.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "case_name.h"
#include "fake_transport.h"

namespace corvane::pass_through_test {
namespace {

using ::testing::Each;
using ::testing::ElementsAre;
using testing::FakeTransport;

constexpr std::array<std::uint8_t, 12> kCdb = {0xE0, 0xF4, 0xE7};

// Answers every data-in request with 0xAB in its first `deliver` bytes.
FakeTransport::Responder Deliver(std::uint32_t deliver, ScsiOutcome outcome = {true, 0, 0, 0}) {
  return [=](const ScsiRequest& request) {
    // Clamped to the request's buffer, so bytes_moved reports what was really filled, and a
    // request without a buffer moves nothing whatever `deliver` says.
    const auto n = std::min<std::size_t>(deliver, request.data.size());
    std::fill_n(request.data.begin(), n, 0xAB);
    ScsiOutcome result = outcome;
    result.bytes_moved = static_cast<std::uint32_t>(n);
    return result;
  };
}

TEST(PassThroughInTest, LengthZeroSendsNoBufferAndCopiesNothing) {
  FakeTransport transport(Deliver(0));
  // Starting at 77 proves that PassThroughIn writes 0 rather than leaving the count alone.
  std::uint32_t moved = 77;
  EXPECT_TRUE(PassThroughIn(transport, "p", kCdb, {}, &moved));
  ASSERT_EQ(transport.requests.size(), 1u);
  EXPECT_EQ(transport.requests[0].transfer_length, 0u);
  EXPECT_EQ(moved, 0u);
}

// A one-byte destination becomes a two-byte transfer; the responder fills both bytes and moved
// reports 2, yet only the first byte is copied into the caller's span.
TEST(PassThroughInTest, LengthOneAsksForTwoAndReturnsOne) {
  FakeTransport transport(Deliver(2));
  std::array<std::uint8_t, 2> destination{0x11, 0x22};
  std::uint32_t moved = 0;
  EXPECT_TRUE(PassThroughIn(transport, "p", kCdb, std::span(destination).first(1), &moved));
  EXPECT_EQ(transport.requests[0].transfer_length, 2u);
  EXPECT_EQ(moved, 2u);
  EXPECT_THAT(destination, ElementsAre(0xAB, 0x22));  // the second byte is the caller's own
}

// Deliver(3) into eight bytes of 0x55 leaves the last five zero, so the request buffer starts
// zeroed and the whole of it is copied back.
TEST(PassThroughInTest, ShortAnswerLeavesZerosNeverStaleBytes) {
  FakeTransport transport(Deliver(3));
  std::vector<std::uint8_t> destination(8, 0x55);
  std::uint32_t moved = 0;
  EXPECT_TRUE(PassThroughIn(transport, "p", kCdb, destination, &moved));
  EXPECT_THAT(destination, ElementsAre(0xAB, 0xAB, 0xAB, 0, 0, 0, 0, 0));
  EXPECT_EQ(moved, 3u);
}

// One ScsiOutcome with the verdict it must get; name labels the case through PrintTo and CaseName.
struct OutcomeCase {
  const char* name;
  ScsiOutcome outcome;
  bool success;
};

void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

class PassThroughSuccessTest : public ::testing::TestWithParam<OutcomeCase> {};

// Success needs all three: the call succeeded, no last error, SCSI status GOOD. Whatever the
// verdict, the destination is overwritten with what the buffer held and the transfer length is
// reported.
TEST_P(PassThroughSuccessTest, ThreePartTestAndCopyBackEvenOnFailure) {
  const OutcomeCase& c = GetParam();
  FakeTransport transport(Deliver(2, c.outcome));
  std::vector<std::uint8_t> destination(4, 0x55);
  std::uint32_t moved = 99;
  EXPECT_EQ(PassThroughIn(transport, "p", kCdb, destination, &moved), c.success);
  EXPECT_THAT(destination, ElementsAre(0xAB, 0xAB, 0, 0));
  EXPECT_EQ(moved, 2u);

  // The same outcome must give a write the same verdict, so reads and writes share one success
  // rule.
  std::array<std::uint8_t, 4> source{1, 2, 3, 4};
  EXPECT_EQ(PassThroughOut(transport, "p", kCdb, source, &moved), c.success);
}

// Each failing case but the last changes a single field from the good one, so a verdict that looks
// at only one of them fails some case.
INSTANTIATE_TEST_SUITE_P(Outcomes, PassThroughSuccessTest,
                         ::testing::Values(OutcomeCase{"good", {true, 0, 0, 0}, true},
                                           OutcomeCase{"call_failed", {false, 0, 0, 0}, false},
                                           OutcomeCase{"last_error", {true, 31, 0, 0}, false},
                                           OutcomeCase{"check_condition", {true, 0, 2, 0}, false},
                                           OutcomeCase{"all_wrong", {false, 1117, 2, 0}, false}),
                         CaseName);

TEST(PassThroughTest, UnopenablePathTouchesNothing) {
  FakeTransport transport;
  transport.refuse_open("gone");
  std::vector<std::uint8_t> destination(4, 0x55);
  // Starting values 0x55 and 1234 show that a refused open leaves destination and moved as they
  // were.
  std::uint32_t moved = 1234;
  EXPECT_FALSE(PassThroughIn(transport, "gone", kCdb, destination, &moved));
  EXPECT_FALSE(PassThroughOut(transport, "gone", kCdb, destination, &moved));
  EXPECT_THAT(destination, Each(0x55));
  EXPECT_EQ(moved, 1234u);
  EXPECT_TRUE(transport.requests.empty());
}

TEST(PassThroughTest, OpenModesAndOneOpenPerRequest) {
  FakeTransport transport;
  std::array<std::uint8_t, 4> buffer{};
  PassThroughIn(transport, "p", kCdb, buffer);
  PassThroughOut(transport, "p", kCdb, buffer);
  ASSERT_EQ(transport.requests.size(), 2u);
  EXPECT_EQ(transport.requests[0].mode, OpenMode::kShared);
  EXPECT_EQ(transport.requests[1].mode, OpenMode::kExclusive);
  EXPECT_EQ(transport.opens, 2);
  EXPECT_EQ(transport.closes, 2);  // nothing is kept open between requests
}

TEST(CanOpenExclusivelyTest, OpensExclusivelyOnceAndSendsNothing) {
  FakeTransport transport;
  transport.refuse_open("held");

  EXPECT_TRUE(CanOpenExclusively(transport, "free"));
  EXPECT_FALSE(CanOpenExclusively(transport, "held"));
  // Two calls leave one recorded exclusive open, the one of the free path.
  EXPECT_THAT(transport.open_modes, ElementsAre(OpenMode::kExclusive));
  EXPECT_EQ(transport.closes, 1);  // given up again at once
  EXPECT_TRUE(transport.requests.empty());
}

TEST(PassThroughOutTest, SendsCallersBytesPaddedForLengthOne) {
  FakeTransport transport;
  const std::array<std::uint8_t, 1> source{0x7E};
  EXPECT_TRUE(PassThroughOut(transport, "p", kCdb, source));
  // The one-byte source is padded with a zero to two bytes, as one-byte reads are raised to two.
  EXPECT_THAT(transport.requests[0].data, ElementsAre(0x7E, 0x00));
  EXPECT_EQ(transport.requests[0].direction, DataDirection::kOut);
}

TEST(PassThroughOutTest, NoSourceSendsNoData) {
  FakeTransport transport;
  EXPECT_TRUE(PassThroughOut(transport, "p", kCdb, {}));
  EXPECT_EQ(transport.requests[0].transfer_length, 0u);
}

struct TimeoutCase {
  std::vector<std::uint8_t> cdb;
  std::uint32_t seconds;
};

TEST(PassThroughTimeoutTest, ReadsTenWritesFiftyOrHundred) {
  // A write gets 100 seconds only for a 0x3B CDB with byte 2 equal to 0x13, or a 0xDF CDB with
  // byte 1 equal to 3 and a twelfth byte of 0xFB; every other write gets 50.
  const std::vector<TimeoutCase> cases = {
      {{0x3B, 0x0E, 0x13, 0, 0, 0, 0, 0, 0, 0}, 100},        // buffer id 0x13
      {{0x3B, 0x0E, 0x00, 0, 0, 0, 0, 0, 0, 0}, 50},         // ordinary WRITE BUFFER
      {{0xDF, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFB}, 100},  // flash mode 3
      {{0xDF, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFB}, 50},   // flash mode 1
      {{0xDF, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFA}, 50},   // not a flash write
      {{0xDF, 0x03, 0, 0, 0, 0, 0, 0, 0, 0}, 50},            // byte 11 beyond a 10-byte CDB
  };
  for (const auto& c : cases) {
    // A fresh transport per case keeps requests[0] the write and requests[1] the read.
    FakeTransport transport;
    PassThroughOut(transport, "p", c.cdb, {});
    EXPECT_EQ(transport.requests[0].timeout_seconds, c.seconds);
    PassThroughIn(transport, "p", c.cdb, {});
    // Reads get 10 seconds for every one of these CDBs, whatever the write got.
    EXPECT_EQ(transport.requests[1].timeout_seconds, 10u);
  }
}

}  // namespace
}  // namespace corvane::pass_through_test
