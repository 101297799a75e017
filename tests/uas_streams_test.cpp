/*
 * Tests the simulator's per-stream bookkeeping for UAS transfers. The host queues transfers on a
 * status, data-in or data-out pipe for a stream. Finish or Respond on that stream ends them, and
 * the resulting completions are drained with TakeCompletions. The tests fix the order of
 * completions: a task's data comes before its status. A status that is finished before any status
 * request is held until a request for the same stream arrives. Cancel, Abandon and Clear each
 * remove transfers or a held status in their own way. The helpers In, Out and Ends reduce
 * transfers and completions to plain comparable values.
 */
#include "sim/uas_streams.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace corvane::sim::uas_streams_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using Bytes = std::vector<std::uint8_t>;

// A receiving transfer: length is how many bytes the host asks for, and it carries no data of its
// own.
StreamTransfer In(std::uint64_t id, StreamPipe pipe, std::uint16_t stream, std::uint32_t length) {
  return StreamTransfer{id, pipe, stream, length, {}};
}

// A sending transfer: its length field is 0 and its size is that of the data it carries.
StreamTransfer Out(std::uint64_t id, std::uint16_t stream, Bytes data) {
  return StreamTransfer{id, StreamPipe::kDataOut, stream, 0, std::move(data)};
}

// What a host learns of each completion: which transfer, and what moved.
struct Ended {
  std::uint64_t id;
  bool cancelled;
  Bytes data;
  // For a data-out transfer, how many of its bytes the device took; 0 for received or cancelled
  // transfers in these tests.
  std::uint32_t taken;
  bool operator==(const Ended&) const = default;
};

// TakeCompletions hands over only completions not taken before, so two calls in a row see disjoint
// sets.
std::vector<Ended> Ends(UasStreams& streams) {
  std::vector<Ended> ends;
  for (const StreamCompletion& c : streams.TakeCompletions()) {
    ends.push_back(Ended{c.id, c.cancelled, c.data, c.taken});
  }
  return ends;
}

TEST(UasStreamsTest, AReadEndsWithItsDataThenItsStatus) {
  UasStreams streams;
  // The status request is queued first on purpose, so the expected order below shows that
  // completions do not follow queue order.
  streams.Queue(In(1, StreamPipe::kStatus, 3, 112));
  streams.Queue(In(2, StreamPipe::kDataIn, 3, 36));
  EXPECT_THAT(Ends(streams), IsEmpty()) << "nothing ends before the task has run";
  EXPECT_EQ(streams.DataInLength(3), 36u);
  // DataInLength reports the length asked by the stream's queued data-in transfer, and nullopt for
  // a stream that has none.
  EXPECT_EQ(streams.DataInLength(4), std::nullopt);

  // The arguments are the stream, how many data-out bytes were taken, the data-in bytes, and the
  // status bytes.
  streams.Finish(3, 0, Bytes{1, 2, 3}, Bytes{0x03, 0, 0, 3});
  EXPECT_THAT(Ends(streams),
              ElementsAre(Ended{2, false, {1, 2, 3}, 0}, Ended{1, false, {0x03, 0, 0, 3}, 0}));
}

TEST(UasStreamsTest, DataInIsCutToTheRequest) {
  UasStreams streams;
  streams.Queue(In(2, StreamPipe::kDataIn, 1, 2));
  // Three bytes are produced against a request of 2, so only {1, 2} are delivered; the status has
  // no request on stream 1, so it ends nothing.
  streams.Finish(1, 0, Bytes{1, 2, 3}, Bytes{9});
  EXPECT_THAT(Ends(streams), ElementsAre(Ended{2, false, {1, 2}, 0}));
}

TEST(UasStreamsTest, AWriteTakesItsPacketsInOrderAndCompletesEachWithItsPart) {
  UasStreams streams;
  streams.Queue(Out(5, 2, Bytes(512, 0xAA)));
  streams.Queue(Out(6, 2, Bytes(512, 0xBB)));
  streams.Queue(Out(7, 1, Bytes(4, 0xCC)));  // another task's
  // DataOut joins the stream's queued packets in queue order (0xAA then 0xBB at 511/512) and skips
  // the packet queued for stream 1.
  const Bytes data = streams.DataOut(2);
  ASSERT_EQ(data.size(), 1024u);
  EXPECT_EQ(data[511], 0xAA);
  EXPECT_EQ(data[512], 0xBB);

  // The 600 taken bytes are shared in queue order: the first transfer takes all of its 512, and
  // the second takes 600 - 512 = 88.
  streams.Finish(2, 600, {}, Bytes{0x03});
  EXPECT_THAT(Ends(streams), ElementsAre(Ended{5, false, {}, 512}, Ended{6, false, {}, 88}));
  EXPECT_EQ(streams.DataOut(1).size(), 4u) << "stream 1's packet still waits";
}

TEST(UasStreamsTest, AStatusWaitsForItsRequestAndKeepsTheTagInUse) {
  UasStreams streams;
  // No status request is queued on stream 4, so the status is held and the stream's tag stays in
  // use.
  streams.Finish(4, 0, {}, Bytes{0x03, 0, 0, 4});
  EXPECT_TRUE(streams.StatusPending(4));
  EXPECT_FALSE(streams.StatusPending(5));
  EXPECT_THAT(Ends(streams), IsEmpty());

  streams.Queue(In(8, StreamPipe::kStatus, 5, 112));
  EXPECT_THAT(Ends(streams), IsEmpty()) << "another stream's request gets nothing";
  streams.Queue(In(9, StreamPipe::kStatus, 4, 112));
  // The held status goes out as soon as a status request for stream 4 arrives, and that clears the
  // pending state.
  EXPECT_THAT(Ends(streams), ElementsAre(Ended{9, false, {0x03, 0, 0, 4}, 0}));
  EXPECT_FALSE(streams.StatusPending(4));
}

TEST(UasStreamsTest, AResponseLeavesTheStreamsDataTransfersToTheHost) {
  UasStreams streams;
  streams.Queue(In(1, StreamPipe::kStatus, 6, 112));
  streams.Queue(In(2, StreamPipe::kDataIn, 6, 512));
  // Respond answers only the status request; the data-in transfer stays queued, which is why
  // Cancel(2) still finds it.
  streams.Respond(6, Bytes{0x04, 0, 0, 6, 0, 0, 0, 0x09});
  EXPECT_THAT(Ends(streams), ElementsAre(Ended{1, false, {0x04, 0, 0, 6, 0, 0, 0, 0x09}, 0}));
  EXPECT_TRUE(streams.Cancel(2));
  EXPECT_THAT(Ends(streams), ElementsAre(Ended{2, true, {}, 0}));
}

TEST(UasStreamsTest, CancelEndsOnlyAWaitingTransfer) {
  UasStreams streams;
  streams.Queue(Out(3, 1, Bytes(8, 0)));
  // Cancel returns false for an id never queued and for one already ended; a cancelled transfer
  // ends with no data and nothing taken.
  EXPECT_FALSE(streams.Cancel(4));
  EXPECT_TRUE(streams.Cancel(3));
  EXPECT_FALSE(streams.Cancel(3)) << "it ended once";
  EXPECT_THAT(Ends(streams), ElementsAre(Ended{3, true, {}, 0}));
  // The cancelled packet no longer contributes to the stream's outgoing data.
  EXPECT_THAT(streams.DataOut(1), IsEmpty());
}

TEST(UasStreamsTest, AbandonForgetsAnAbortedTasksStatus) {
  UasStreams streams;
  streams.Finish(2, 0, {}, Bytes{0x03, 0, 0, 2});
  // Abandon drops the held status, so a later status request on the same stream waits instead of
  // receiving it.
  streams.Abandon(2);
  EXPECT_FALSE(streams.StatusPending(2));
  streams.Queue(In(1, StreamPipe::kStatus, 2, 112));
  EXPECT_THAT(Ends(streams), IsEmpty());
}

TEST(UasStreamsTest, ClearDropsEverythingWithoutEndingIt) {
  UasStreams streams;
  streams.Queue(In(1, StreamPipe::kDataIn, 1, 36));
  streams.Queue(Out(2, 1, Bytes(4, 0)));
  streams.Finish(3, 0, {}, Bytes{0x03});
  // Clear empties queued transfers, held statuses and data-in lengths together, and produces no
  // completion for any of them.
  streams.Clear();
  EXPECT_THAT(Ends(streams), IsEmpty());
  EXPECT_FALSE(streams.Cancel(1));
  EXPECT_FALSE(streams.StatusPending(3));
  EXPECT_EQ(streams.DataInLength(1), std::nullopt);
}

}  // namespace
}  // namespace corvane::sim::uas_streams_test
