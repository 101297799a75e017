#pragma once

// The transport behind which simulated bridges stand. Their device paths begin with "sim:"; a path
// that names no attached bridge, or an unplugged one, cannot be opened.

#include <memory>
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

  // The open mode is not modelled: one request runs at a time.
  std::unique_ptr<ScsiHandle> Open(std::string_view path, OpenMode mode) override;
  bool ReachesHardware() const override { return false; }

 private:
  Clock& clock_;
  std::vector<std::pair<std::string, std::unique_ptr<SimulatedBridge>>> bridges_;
};

}  // namespace corvane::sim
