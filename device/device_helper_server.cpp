/*
 * Turns one request payload into one reply payload: the public Answer decodes it, picks the
 * private Answer overload by message type, and encodes the HelperReply that overload returns. A
 * list request rebuilds served_paths_, and check and open consult it, so a path can be used only
 * after a list that found it. Open keeps each transport handle in handles_ under an id from
 * next_handle_, and send and close find it by that id. Every refusal goes through Refuse, which
 * reports it through say_ before replying.
 */
#include "device/device_helper_server.h"

#include <algorithm>

#include "device/aligned_buffer.h"
#include "device/discovery.h"

namespace corvane {

DeviceHelperServer::DeviceHelperServer(ScsiTransport& transport, DiscoveryOs& os,
                                       PassThroughAccess& access, Say say)
    : transport_(transport), os_(os), access_(access), say_(std::move(say)) {}

std::vector<std::uint8_t> DeviceHelperServer::Answer(std::span<const std::uint8_t> request) {
  const auto decoded = DecodeHelperRequest(request);
  // A payload that does not decode still gets an encoded reply, a refusal, rather than an empty
  // one.
  if (!decoded) return EncodeHelperReply(Refuse("a request that is not one of this helper's"));
  return EncodeHelperReply(
      std::visit([this](const auto& message) { return Answer(message); }, *decoded));
}

HelperReply DeviceHelperServer::Answer(const HelperListRequest&) {
  HelperPaths listing;
  const auto walk = os_.WalkDiskInterfaces();
  std::string path;
  // The loop stops at kDeviceHelperMaxPaths, at the end of the walk, or at the first unreadable
  // interface. A null walk yields an empty listing, which then empties served_paths_.
  while (walk && listing.paths.size() < kDeviceHelperMaxPaths &&
         walk->Next(path) == WalkStep::kInterface) {
    // 1394 is allowed here as the window allows it; internal disks are never served.
    if (IsProbeCandidate(os_, path, /*allow_1394=*/true)) listing.paths.push_back(path);
  }
  // This replaces the served set instead of adding to it, so a path missing from the latest list
  // is refused from now on. Handles opened before stay open.
  served_paths_ = {listing.paths.begin(), listing.paths.end()};
  return listing;
}

HelperReply DeviceHelperServer::Answer(const HelperCheckRequest& request) {
  if (!Serves(request.path)) return Refuse("checking " + request.path + ", which it did not find");
  return HelperAccess{access_.Check(request.path)};
}

HelperReply DeviceHelperServer::Answer(const HelperOpenRequest& request) {
  if (!Serves(request.path)) return Refuse("opening " + request.path + ", which it did not find");
  if (handles_.size() >= kDeviceHelperMaxOpenHandles) {
    return Refuse("opening " + request.path + " while " + std::to_string(handles_.size()) +
                  " handles are open");
  }
  auto handle = transport_.Open(request.path, request.mode);
  // A failed open is an ordinary reply carrying id 0, not a refusal, so it is not reported through
  // say_.
  if (!handle) return HelperOpened{false, 0};
  const std::uint32_t id = next_handle_++;
  // Ids skip 0 when the counter wraps, so the id of a failed open is never handed out: after
  // 0xFFFFFFFF the next id is 1.
  if (next_handle_ == 0) next_handle_ = 1;
  handles_[id] = std::move(handle);
  return HelperOpened{true, id};
}

HelperReply DeviceHelperServer::Answer(const HelperSendRequest& request) {
  const auto handle = handles_.find(request.handle);
  if (handle == handles_.end()) return Refuse("a command on a handle that is not open");
  if (const auto refusal = HelperCommandRefusal(request.cdb, request.direction, request.length,
                                                request.timeout_seconds)) {
    return Refuse(*refusal);
  }
  AlignedBuffer buffer;
  // With length 0 the default-constructed buffer is kept and no allocation is tried.
  if (request.length != 0) {
    buffer = AlignedBuffer(request.length);
    if (!buffer.valid()) return Refuse("a command whose buffer cannot be had");
  }
  std::copy(request.data.begin(), request.data.end(), buffer.data());
  HelperOutcome reply;
  reply.outcome = handle->second->Send(
      ScsiRequest{request.cdb, request.direction, buffer.span(), request.timeout_seconds});
  // Only a data-in command returns the buffer's contents. Other directions reply with no data.
  if (request.direction == DataDirection::kIn) {
    reply.data.assign(buffer.span().begin(), buffer.span().end());
  }
  // What the platform reports is passed on only as far as the request reaches.
  reply.outcome.bytes_moved = std::min(reply.outcome.bytes_moved, request.length);
  // Sense data is cut to kDeviceHelperMaxSense bytes.
  if (reply.outcome.sense.size() > kDeviceHelperMaxSense) {
    reply.outcome.sense.resize(kDeviceHelperMaxSense);
  }
  return reply;
}

HelperReply DeviceHelperServer::Answer(const HelperCloseRequest& request) {
  // erase returns how many entries it removed, so 0 means the id was unknown. Removing the entry
  // drops the server's ownership of the handle.
  if (handles_.erase(request.handle) == 0) return Refuse("closing a handle that is not open");
  return HelperClosed{};
}

HelperReply DeviceHelperServer::Refuse(const std::string& reason) {
  say_("refused " + reason);
  return HelperRefused{reason};
}

bool DeviceHelperServer::Serves(std::string_view path) const {
  // The std::less<> comparator lets find take a string_view without building a std::string.
  return served_paths_.find(path) != served_paths_.end();
}

}  // namespace corvane
