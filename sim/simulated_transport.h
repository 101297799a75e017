#pragma once

// The transport behind which simulated bridges stand. Their device paths begin with "sim:"; a path
// that names no attached bridge, or an unplugged one, cannot be opened.
//
// Besides the bridges it models the host's side of each disk, which a bridge does not see:
// another program that holds the disk, and an adapter that takes only so much in one request.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "device/clock.h"
#include "device/scsi_transport.h"
#include "sim/simulated_bridge.h"

namespace corvane::sim {

inline constexpr std::string_view kSimPathPrefix = "sim:";

bool IsSimulatedPath(std::string_view path);

// The transport owns its bridges; it must outlive every handle it opens. A handle opened before its
// bridge was unplugged fails every request as a device that went away.
class SimulatedTransport final : public ScsiTransport {
 public:
  // `clock` delays slow answers; it must outlive the transport.
  explicit SimulatedTransport(Clock& clock) : clock_(clock) {}

  // Attaches a bridge at `path` and returns it; the reference stays valid for the transport's
  // life. A path that does not begin with "sim:", or one already attached, is a set-up error
  // that ends the program.
  SimulatedBridge& Attach(const std::string& path, BridgeState state);
  SimulatedBridge* Find(std::string_view path);
  // Paths of the attached bridges, in attach order.
  std::vector<std::string> paths() const;

  // While `held` is set another program holds the disk at `path` (a disk-health monitor, a backup
  // agent, a virtual machine on the raw disk): exclusive opens fail, as a sharing violation makes
  // them fail, and shared opens go on.
  void SetHeldByAnotherProgram(std::string_view path, bool held);
  // The adapter of the disk at `path` takes at most `limit` bytes in one request: MaxTransferLength
  // reports it, and a request that carries more is refused before it reaches the bridge (the call
  // fails, nothing moves), as a port driver refuses it. nullopt (the default): no limit.
  void SetAdapterLimit(std::string_view path, std::optional<std::uint32_t> limit);

  // One request runs at a time; an exclusive open fails only while another program holds the
  // disk.
  std::unique_ptr<ScsiHandle> Open(std::string_view path, OpenMode mode) override;
  bool ReachesHardware() const override { return false; }
  std::optional<std::uint32_t> MaxTransferLength(std::string_view path) override;

  // The platform error of a request refused for its size (Windows' "parameter is incorrect").
  static constexpr std::uint32_t kTooLargeError = 87;

 private:
  struct AttachedDisk {
    std::string path;
    std::unique_ptr<SimulatedBridge> bridge;
    bool held_by_another_program = false;
    std::optional<std::uint32_t> adapter_limit;
  };
  AttachedDisk* FindDisk(std::string_view path);

  Clock& clock_;
  std::vector<AttachedDisk> disks_;
};

}  // namespace corvane::sim
