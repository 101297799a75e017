#pragma once

// The bookkeeping of USB Attached SCSI's bulk streams on the device's side: every task moves its
// data and its status on the stream that its tag names, and the host queues those transfers before
// it sends the command IU (Linux's uas driver queues the status request, then the data transfer,
// then the command). So the transfers wait here, per pipe and stream, until their task has run:
// a write's data is at hand when its command arrives, a read's data goes to the data-in request
// of its stream, and the sense or response IU to the status request of its stream, whenever that
// comes. A transfer the host gives up (cancel) ends at once; a reset drops everything. Pure: no USB
// stack, completions are handed back to the caller in the order they happened.

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <vector>

namespace corvane::sim {

// The pipes that move on streams; the command pipe does not.
enum class StreamPipe { kStatus, kDataIn, kDataOut };

// A transfer the host queued: an IN request for up to `length` bytes, or an OUT packet carrying
// `data` (`length` is then its size).
struct StreamTransfer {
  std::uint64_t id = 0;
  StreamPipe pipe = StreamPipe::kStatus;
  std::uint16_t stream = 0;
  std::uint32_t length = 0;
  std::vector<std::uint8_t> data;
};

// How a transfer ended: an IN transfer with the bytes it carries, an OUT one with how many of its
// bytes the device took; a cancelled one with neither.
struct StreamCompletion {
  std::uint64_t id = 0;
  StreamPipe pipe = StreamPipe::kStatus;
  std::uint16_t stream = 0;
  bool cancelled = false;
  std::vector<std::uint8_t> data;
  std::uint32_t taken = 0;
};

class UasStreams {
 public:
  // Queues a transfer. A status request completes at once when an IU for its stream waits.
  void Queue(StreamTransfer transfer);

  // The bytes queued on the data-out pipe of `stream`, in order: what the host sends with the task.
  std::vector<std::uint8_t> DataOut(std::uint16_t stream) const;
  // The length of the first data-in request waiting on `stream`; nullopt when none waits (the task
  // has no data in).
  std::optional<std::uint32_t> DataInLength(std::uint16_t stream) const;

  // Task `stream` has run. Its data phase ends first: the data-out packets waiting on its stream
  // complete with the first `taken` bytes among them (a packet past those with none), and its
  // first data-in request with `data_in`, cut to the request's length (possibly empty, which ends
  // the transfer short). Then `status`, its sense IU, goes to the status pipe.
  void Finish(std::uint16_t stream, std::uint32_t taken, std::span<const std::uint8_t> data_in,
              std::vector<std::uint8_t> status);
  // `iu` goes to the status pipe of `stream`, and the stream's data transfers are left as they
  // are: a response IU, which tells the host to give them up.
  void Respond(std::uint16_t stream, std::vector<std::uint8_t> iu);
  // Forgets the IUs still to be sent on `stream` (its task was aborted).
  void Abandon(std::uint16_t stream);
  // True while an IU for `stream` waits for its status request: the tag is still in use.
  bool StatusPending(std::uint16_t stream) const;

  // The host gave transfer `id` up: it completes as cancelled. False when no such transfer waits.
  bool Cancel(std::uint64_t id);
  // A reset of the device or of its interface: everything waiting is dropped without completing
  // (the host gave up its transfers before it reset).
  void Clear();

  // The completions since the last call, oldest first.
  std::vector<StreamCompletion> TakeCompletions();

 private:
  // Completes the first waiting transfer on (`pipe`, `stream`) with `data` or `taken`; false
  // when none waits.
  bool CompleteFirst(StreamPipe pipe, std::uint16_t stream, std::span<const std::uint8_t> data,
                     std::uint32_t taken);
  void SendStatus(std::uint16_t stream, std::vector<std::uint8_t> iu);

  std::deque<StreamTransfer> waiting_;
  std::map<std::uint16_t, std::deque<std::vector<std::uint8_t>>> status_to_send_;
  std::vector<StreamCompletion> completions_;
};

}  // namespace corvane::sim
