/*
 * Routes the transport, the discovery walk and the rights check through one helper connection
 * while it runs, and each falls back to its local counterpart otherwise. At construction the
 * connection waits for the helper's greeting and checks its protocol version. Every later request
 * is one Exchange: it encodes the request, waits for one payload, decodes it and checks that it
 * fits the request. Any failure in Exchange closes the channel for good, records why in failure()
 * and calls the loss observer. After that running() is false and all three adapters use the local
 * side.
 */
#include "device/device_helper_client.h"

#include <algorithm>

namespace corvane {
namespace {

// pkexec's exit codes before it runs the program: the user dismissed the request, or the rights
// could not be had (not authorised, no authentication agent, no such program).
constexpr int kPkexecDismissed = 126;
constexpr int kPkexecNotAuthorised = 127;

// Only an exit with code 126 or 127 is told apart. A process that was not reaped, one ended by a
// signal, or any other exit code stays kEndedBeforeGreeting. For example, exit code 127 gives
// kNotAuthorised.
DeviceHelperFailure FailureBeforeGreeting(const HelperProcessEnd& end) {
  DeviceHelperFailure failure;
  failure.end = end;
  failure.kind = DeviceHelperFailure::Kind::kEndedBeforeGreeting;
  if (end.known && end.exited && end.code == kPkexecDismissed) {
    failure.kind = DeviceHelperFailure::Kind::kDeclined;
  } else if (end.known && end.exited && end.code == kPkexecNotAuthorised) {
    failure.kind = DeviceHelperFailure::Kind::kNotAuthorised;
  }
  return failure;
}

// The walk over the paths of one listing, which it keeps.
class ListingWalk final : public DiskInterfaceWalk {
 public:
  // Next yields the kept paths in order, one per call, and then kEnd on every later call.
  explicit ListingWalk(std::vector<std::string> paths) : paths_(std::move(paths)) {}
  WalkStep Next(std::string& path) override {
    if (next_ >= paths_.size()) return WalkStep::kEnd;
    path = paths_[next_++];
    return WalkStep::kInterface;
  }

 private:
  std::vector<std::string> paths_;
  std::size_t next_ = 0;
};

// A handle on the helper's side; closing it tells the helper, while it still runs.
class HelperHandle final : public ScsiHandle {
 public:
  HelperHandle(DeviceHelperConnection& connection, std::uint32_t id)
      : connection_(connection), id_(id) {}
  // The close request is sent only while the helper runs. Once the helper is lost, its handle ids
  // mean nothing and nothing is sent.
  ~HelperHandle() override {
    if (connection_.running()) connection_.Exchange(HelperCloseRequest{id_});
  }
  HelperHandle(const HelperHandle&) = delete;
  HelperHandle& operator=(const HelperHandle&) = delete;

  ScsiOutcome Send(const ScsiRequest& request) override {
    HelperSendRequest send;
    send.handle = id_;
    send.cdb.assign(request.cdb.begin(), request.cdb.end());
    send.direction = request.direction;
    send.timeout_seconds = request.timeout_seconds;
    // This check runs before anything is sent. An oversized buffer is refused here with the
    // refused error, and the helper is not lost.
    if (request.data.size() > kDeviceHelperMaxTransfer) return Failed(kHelperRefusedError);
    send.length = static_cast<std::uint32_t>(request.data.size());
    // Only data-out requests carry their buffer. A data-in request sends just its length, and the
    // reply's data is copied back into the caller's buffer.
    if (request.direction == DataDirection::kOut) {
      send.data.assign(request.data.begin(), request.data.end());
    }
    const auto reply = connection_.Exchange(send);
    // A lost helper reads as EIO to the caller; a reply of any other kind than an outcome reads as
    // EPERM.
    if (!reply) return Failed(kHelperLostError);
    const auto* answered = std::get_if<HelperOutcome>(&*reply);
    if (answered == nullptr) return Failed(kHelperRefusedError);
    if (request.direction == DataDirection::kIn) {
      std::copy(answered->data.begin(), answered->data.end(), request.data.begin());
    }
    return answered->outcome;
  }

 private:
  static ScsiOutcome Failed(std::uint32_t error) {
    ScsiOutcome outcome;
    outcome.last_error = error;
    return outcome;
  }

  DeviceHelperConnection& connection_;
  std::uint32_t id_;
};

}  // namespace

DeviceHelperConnection::DeviceHelperConnection(DeviceHelperFailure failure)
    : failure_(std::move(failure)) {}

DeviceHelperConnection::DeviceHelperConnection(std::unique_ptr<DeviceHelperChannel> channel)
    : channel_(std::move(channel)) {
  // A missing or undecodable first payload, or one that is no greeting, counts as the process
  // ending before it greeted. Close reaps the process, so its exit code can tell a dismissed
  // request from other ends.
  const auto greeting = channel_->Receive(std::chrono::milliseconds(-1));
  const auto reply = greeting ? DecodeHelperReply(*greeting) : std::nullopt;
  const auto* hello = reply ? std::get_if<HelperHello>(&*reply) : nullptr;
  if (hello == nullptr) {
    failure_ = FailureBeforeGreeting(channel_->Close());
    channel_.reset();
  } else if (hello->version != kDeviceHelperProtocolVersion) {
    // The version the helper spoke is kept in end.code for the window to show; end.known stays
    // false.
    failure_.kind = DeviceHelperFailure::Kind::kOtherVersion;
    failure_.end.code = static_cast<int>(hello->version);
    channel_->Close();
    channel_.reset();
  }
}

DeviceHelperConnection::~DeviceHelperConnection() {
  if (channel_) channel_->Close();
}

std::optional<HelperReply> DeviceHelperConnection::Exchange(const HelperRequest& request) {
  // Once channel_ is reset no request is sent again: the connection never restarts the helper.
  if (!channel_) return std::nullopt;
  if (!channel_->Send(EncodeHelperRequest(request))) {
    Lose(DeviceHelperFailure::Kind::kEnded);
    return std::nullopt;
  }
  const auto payload = channel_->Receive(HelperReplyTimeout(request));
  if (!payload) {
    // A helper that is gone has closed its pipe; one that is still there did not answer in time.
    Lose(DeviceHelperFailure::Kind::kStoppedAnswering);
    return std::nullopt;
  }
  auto reply = DecodeHelperReply(*payload);
  // A reply that decodes but does not fit the request is treated the same as one that does not
  // decode.
  if (!reply || !HelperReplyFits(request, *reply)) {
    Lose(DeviceHelperFailure::Kind::kBrokenAnswer);
    return std::nullopt;
  }
  return reply;
}

void DeviceHelperConnection::Lose(DeviceHelperFailure::Kind kind) {
  // Close runs first, so the reap result is recorded before the kind is set. The reset makes
  // running() false before the observer runs.
  failure_.end = channel_->Close();
  channel_.reset();
  failure_.kind = kind;
  // A helper that ended by itself is said to have ended, whatever the pipe showed first.
  if (kind == DeviceHelperFailure::Kind::kStoppedAnswering && failure_.end.known) {
    failure_.kind = DeviceHelperFailure::Kind::kEnded;
  }
  // Lose is reached only from Exchange while a channel exists, and it resets that channel, so the
  // observer fires at most once per connection.
  if (loss_observer_) loss_observer_();
}

// When the helper answers, its answer is final, even a refusal. The open falls back to the local
// transport only when the helper is not running or is lost during this request.
std::unique_ptr<ScsiHandle> HelperTransport::Open(std::string_view path, OpenMode mode) {
  if (connection_.running()) {
    const auto reply = connection_.Exchange(HelperOpenRequest{std::string(path), mode});
    if (reply) {
      const auto* opened = std::get_if<HelperOpened>(&*reply);
      if (opened == nullptr || !opened->ok) return nullptr;
      return std::make_unique<HelperHandle>(connection_, opened->handle);
    }
  }
  return local_.Open(path, mode);
}

std::unique_ptr<DiskInterfaceWalk> HelperDiscoveryOs::WalkDiskInterfaces() {
  if (connection_.running()) {
    if (const auto reply = connection_.Exchange(HelperListRequest{})) {
      const auto* listing = std::get_if<HelperPaths>(&*reply);
      // A reply of another kind gives no walk, so discovery finds nothing rather than listing the
      // local paths.
      if (listing == nullptr) return nullptr;
      return std::make_unique<ListingWalk>(listing->paths);
    }
  }
  return local_.WalkDiskInterfaces();
}

std::optional<AccessProblem> HelperPassThroughAccess::Check(std::string_view path) {
  if (connection_.running()) {
    if (const auto reply = connection_.Exchange(HelperCheckRequest{std::string(path)})) {
      const auto* access = std::get_if<HelperAccess>(&*reply);
      // An answer without a problem, or a reply of another kind, means no problem is reported for
      // the path.
      return access != nullptr ? access->problem : std::nullopt;
    }
  }
  return local_.Check(path);
}

}  // namespace corvane
