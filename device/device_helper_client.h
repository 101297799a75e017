#pragma once

// The window's side of the device helper: one connection over the helper's pipe, and the three
// things the window's flow already takes, each answered through the helper while it runs: the
// transport (ScsiTransport), discovery's walk over the disks (DiscoveryOs) and the rights check
// (PassThroughAccess). So the flow and the event rules do not know that a helper exists.
//
// When no helper runs (it was not started, the user declined the rights, or it ended), each of the
// three falls back to this process's own: the window then reaches a device only with the user's
// own rights, and a scan names the device and the right that is missing, as without a helper.
// Why the helper does not run is kept (DeviceHelperConnection::failure) for the window to show.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "device/device_access.h"
#include "device/device_helper_protocol.h"
#include "device/discovery_os.h"
#include "device/scsi_transport.h"

namespace corvane {

// How a helper process ended, as far as its starter can tell.
struct HelperProcessEnd {
  bool known = false;   // it was reaped
  bool exited = false;  // it exited; else a signal ended it
  int code = 0;         // its exit code or the signal's number
};

// The pipe to a running helper process, one frame at a time (device/device_helper_pipe_linux.h).
class DeviceHelperChannel {
 public:
  virtual ~DeviceHelperChannel() = default;
  // Sends one payload; false when the pipe is closed.
  virtual bool Send(std::span<const std::uint8_t> payload) = 0;
  // The next payload, waiting at most `timeout` (no limit when it is negative); nullopt when the
  // pipe closed, the time passed, or the frame was malformed.
  virtual std::optional<std::vector<std::uint8_t>> Receive(std::chrono::milliseconds timeout) = 0;
  // Closes the pipe, which ends the helper, and says how the process ended if it has.
  virtual HelperProcessEnd Close() = 0;
};

// Why no helper runs.
struct DeviceHelperFailure {
  enum class Kind {
    kNone,                 // a helper runs, or none is needed (the window has the rights itself)
    kNoPkexec,             // pkexec is not installed
    kNoHelperProgram,      // the helper program is not where the window looks (`detail`)
    kNotStarted,           // the helper could not be started (`detail`: the system's reason)
    kDeclined,             // the user dismissed the request for the rights
    kNotAuthorised,        // pkexec was refused the rights, or found no one to ask
    kEndedBeforeGreeting,  // pkexec or the helper ended before it greeted (`end`)
    kOtherVersion,         // the helper speaks another version of the protocol (`end.code`)
    kEnded,                // a running helper ended (`end`)
    kStoppedAnswering,     // a running helper did not answer in time and was left
    kBrokenAnswer,         // a running helper sent what is no answer to the request
  };
  Kind kind = Kind::kNone;
  std::string detail;
  HelperProcessEnd end;
};

class DeviceHelperConnection {
 public:
  // No helper: `failure` says why (Kind::kNone: none is needed).
  explicit DeviceHelperConnection(DeviceHelperFailure failure);
  // A started helper: waits for its greeting on `channel`, however long the user takes to answer
  // the request for the rights.
  explicit DeviceHelperConnection(std::unique_ptr<DeviceHelperChannel> channel);
  ~DeviceHelperConnection();
  DeviceHelperConnection(const DeviceHelperConnection&) = delete;
  DeviceHelperConnection& operator=(const DeviceHelperConnection&) = delete;

  bool running() const { return channel_ != nullptr; }
  const DeviceHelperFailure& failure() const { return failure_; }
  // Called once, on the caller's thread, when a running helper is lost.
  void set_loss_observer(std::function<void()> observer) { loss_observer_ = std::move(observer); }

  // One request and its reply; nullopt when the helper is not running or is lost on the way (it
  // is then closed for good, and failure() says why). A reply that does not fit the request
  // (HelperReplyFits) loses the helper.
  std::optional<HelperReply> Exchange(const HelperRequest& request);

 private:
  void Lose(DeviceHelperFailure::Kind kind);

  std::unique_ptr<DeviceHelperChannel> channel_;
  DeviceHelperFailure failure_;
  std::function<void()> loss_observer_;
};

// The transport through the helper while it runs, else `local`.
class HelperTransport final : public ScsiTransport {
 public:
  HelperTransport(DeviceHelperConnection& connection, ScsiTransport& local)
      : connection_(connection), local_(local) {}
  std::unique_ptr<ScsiHandle> Open(std::string_view path, OpenMode mode) override;
  bool ReachesHardware() const override { return true; }
  std::optional<std::uint32_t> MaxTransferLength(std::string_view path) override {
    return local_.MaxTransferLength(path);
  }

 private:
  DeviceHelperConnection& connection_;
  ScsiTransport& local_;
};

// Discovery whose walk lists the helper's paths while it runs, else `local`'s; everything else is
// `local`'s (what the system tells anyone about its disks).
class HelperDiscoveryOs final : public DiscoveryOs {
 public:
  HelperDiscoveryOs(DeviceHelperConnection& connection, DiscoveryOs& local)
      : connection_(connection), local_(local) {}
  std::unique_ptr<DiskInterfaceWalk> WalkDiskInterfaces() override;
  bool GetDeviceNumber(std::string_view path, StorageDeviceNumber& number) override {
    return local_.GetDeviceNumber(path, number);
  }
  std::uint32_t LogicalDriveMask() override { return local_.LogicalDriveMask(); }
  std::string WindowsDirectory() override { return local_.WindowsDirectory(); }
  std::uint32_t DriveType(std::string_view root) override { return local_.DriveType(root); }
  std::optional<StorageBus> BusOf(std::string_view path) override { return local_.BusOf(path); }

 private:
  DeviceHelperConnection& connection_;
  DiscoveryOs& local_;
};

// The rights check of the helper while it runs (so a device held by another program is still
// named), else `local`'s. A path the helper did not list has no problem it can name.
class HelperPassThroughAccess final : public PassThroughAccess {
 public:
  HelperPassThroughAccess(DeviceHelperConnection& connection, PassThroughAccess& local)
      : connection_(connection), local_(local) {}
  std::optional<AccessProblem> Check(std::string_view path) override;

 private:
  DeviceHelperConnection& connection_;
  PassThroughAccess& local_;
};

// The error code of a request that the helper refused (Linux's EPERM) or that it did not answer
// because it was lost (EIO).
inline constexpr std::uint32_t kHelperRefusedError = 1;
inline constexpr std::uint32_t kHelperLostError = 5;

}  // namespace corvane
