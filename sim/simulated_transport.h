#pragma once

// The transport behind which simulated bridges stand. Their device paths begin with "sim:"; a path
// that names no attached bridge, or an unplugged one, cannot be opened.

#include <map>
#include <memory>
#include <string>

#include "device/clock.h"
#include "device/scsi_transport.h"
#include "sim/simulated_bridge.h"

namespace corvane::sim {

inline constexpr std::string_view kSimPathPrefix = "sim:";

bool IsSimulatedPath(std::string_view path);

class SimulatedTransport final : public ScsiTransport {
 public:
  // `clock` delays slow answers; it must outlive the transport.
  explicit SimulatedTransport(Clock& clock) : clock_(clock) {}

  // Attaches a bridge at `path` (which must begin with "sim:") and returns it.
  SimulatedBridge& Attach(const std::string& path, BridgeState state);
  SimulatedBridge* Find(const std::string& path);
  // Paths of the attached bridges, in attach order.
  std::vector<std::string> paths() const;

  std::unique_ptr<ScsiHandle> Open(std::string_view path, OpenMode mode) override;

 private:
  Clock& clock_;
  std::vector<std::pair<std::string, std::unique_ptr<SimulatedBridge>>> bridges_;
};

}  // namespace corvane::sim
