/*
 * Transfers wait in one deque in the order they were queued. Finish, Respond and Cancel turn them
 * into completions. Any status IU that finds no waiting status request is parked per stream until
 * Queue brings one.
 */
#include "sim/uas_streams.h"

#include <algorithm>
#include <utility>

namespace corvane::sim {

// OUT packets take their length from their data, and IN requests drop any data they were given.
void UasStreams::Queue(StreamTransfer transfer) {
  if (transfer.pipe == StreamPipe::kDataOut) {
    transfer.length = static_cast<std::uint32_t>(transfer.data.size());
  } else {
    transfer.data.clear();
  }
  waiting_.push_back(std::move(transfer));
  const StreamTransfer& queued = waiting_.back();
  if (queued.pipe != StreamPipe::kStatus) return;
  const auto iu = status_to_send_.find(queued.stream);
  if (iu == status_to_send_.end()) return;
  std::vector<std::uint8_t> next = std::move(iu->second.front());
  iu->second.pop_front();
  // Removing the emptied entry is what makes StatusPending turn false once the last IU has gone
  // out.
  if (iu->second.empty()) status_to_send_.erase(iu);
  // Completes a waiting status request on this stream with the oldest parked IU, and the request
  // just queued counts as waiting.
  CompleteFirst(StreamPipe::kStatus, queued.stream, next, 0);
}

std::vector<std::uint8_t> UasStreams::DataOut(std::uint16_t stream) const {
  std::vector<std::uint8_t> data;
  for (const StreamTransfer& transfer : waiting_) {
    if (transfer.pipe == StreamPipe::kDataOut && transfer.stream == stream) {
      data.insert(data.end(), transfer.data.begin(), transfer.data.end());
    }
  }
  return data;
}

std::optional<std::uint32_t> UasStreams::DataInLength(std::uint16_t stream) const {
  for (const StreamTransfer& transfer : waiting_) {
    if (transfer.pipe == StreamPipe::kDataIn && transfer.stream == stream) return transfer.length;
  }
  return std::nullopt;
}

void UasStreams::Finish(std::uint16_t stream, std::uint32_t taken,
                        std::span<const std::uint8_t> data_in, std::vector<std::uint8_t> status) {
  std::uint32_t left = taken;
  while (true) {
    // Each pass completes the first data-out packet on the stream, and CompleteFirst removes it,
    // so the loop ends. With taken 1500 and two 1024-byte packets, they take 1024 and 476, and any
    // third packet takes 0.
    const auto packet = std::find_if(waiting_.begin(), waiting_.end(), [&](const auto& transfer) {
      return transfer.pipe == StreamPipe::kDataOut && transfer.stream == stream;
    });
    if (packet == waiting_.end()) break;
    const std::uint32_t part = std::min(left, packet->length);
    left -= part;
    CompleteFirst(StreamPipe::kDataOut, stream, {}, part);
  }
  // Does nothing when no data-in request waits.
  CompleteFirst(StreamPipe::kDataIn, stream, data_in, 0);
  SendStatus(stream, std::move(status));
}

void UasStreams::Respond(std::uint16_t stream, std::vector<std::uint8_t> iu) {
  SendStatus(stream, std::move(iu));
}

// Leaves the stream's waiting transfers as they are.
void UasStreams::Abandon(std::uint16_t stream) { status_to_send_.erase(stream); }

bool UasStreams::StatusPending(std::uint16_t stream) const {
  return status_to_send_.contains(stream);
}

bool UasStreams::Cancel(std::uint64_t id) {
  const auto transfer = std::find_if(waiting_.begin(), waiting_.end(),
                                     [id](const auto& waiting) { return waiting.id == id; });
  if (transfer == waiting_.end()) return false;
  // A cancelled completion carries no data and a taken count of 0.
  completions_.push_back(StreamCompletion{id, transfer->pipe, transfer->stream, true, {}, 0});
  waiting_.erase(transfer);
  return true;
}

void UasStreams::Clear() {
  waiting_.clear();
  status_to_send_.clear();
  // Completions not yet collected by TakeCompletions are lost as well.
  completions_.clear();
}

std::vector<StreamCompletion> UasStreams::TakeCompletions() {
  return std::exchange(completions_, {});
}

bool UasStreams::CompleteFirst(StreamPipe pipe, std::uint16_t stream,
                               std::span<const std::uint8_t> data, std::uint32_t taken) {
  const auto transfer = std::find_if(waiting_.begin(), waiting_.end(), [&](const auto& waiting) {
    return waiting.pipe == pipe && waiting.stream == stream;
  });
  if (transfer == waiting_.end()) return false;
  StreamCompletion completion{transfer->id, pipe, stream, false, {}, taken};
  if (pipe != StreamPipe::kDataOut) {
    // IN data is cut to the request's length, so an 18-byte sense IU sent to an 8-byte request
    // delivers 8 bytes.
    const std::size_t count = std::min<std::size_t>(data.size(), transfer->length);
    completion.data.assign(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(count));
  }
  waiting_.erase(transfer);
  completions_.push_back(std::move(completion));
  return true;
}

void UasStreams::SendStatus(std::uint16_t stream, std::vector<std::uint8_t> iu) {
  // A new IU waits behind IUs already parked on its stream, even if a status request is waiting,
  // so IUs leave in the order they were sent.
  if (!status_to_send_.contains(stream) && CompleteFirst(StreamPipe::kStatus, stream, iu, 0)) {
    return;
  }
  status_to_send_[stream].push_back(std::move(iu));
}

}  // namespace corvane::sim
