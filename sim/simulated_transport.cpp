#include "sim/simulated_transport.h"

#include <cstdio>
#include <cstdlib>

namespace corvane::sim {
namespace {

class SimulatedHandle final : public ScsiHandle {
 public:
  SimulatedHandle(SimulatedBridge& bridge, Clock& clock) : bridge_(bridge), clock_(clock) {}

  ScsiOutcome Send(const ScsiRequest& request) override { return bridge_.Handle(request, clock_); }

 private:
  SimulatedBridge& bridge_;
  Clock& clock_;
};

}  // namespace

bool IsSimulatedPath(std::string_view path) { return path.starts_with(kSimPathPrefix); }

SimulatedBridge& SimulatedTransport::Attach(const std::string& path, BridgeState state) {
  if (!IsSimulatedPath(path) || Find(path) != nullptr) {
    // A test set-up error, not a device answer: stop at once with the reason.
    std::fprintf(stderr, "SimulatedTransport::Attach: bad or duplicate path \"%s\"\n",
                 path.c_str());
    std::abort();
  }
  bridges_.emplace_back(path, std::make_unique<SimulatedBridge>(std::move(state)));
  return *bridges_.back().second;
}

SimulatedBridge* SimulatedTransport::Find(std::string_view path) {
  for (auto& [attached_path, bridge] : bridges_) {
    if (attached_path == path) return bridge.get();
  }
  return nullptr;
}

std::vector<std::string> SimulatedTransport::paths() const {
  std::vector<std::string> result;
  result.reserve(bridges_.size());
  for (const auto& entry : bridges_) result.push_back(entry.first);
  return result;
}

std::unique_ptr<ScsiHandle> SimulatedTransport::Open(std::string_view path, OpenMode /*mode*/) {
  SimulatedBridge* bridge = Find(path);
  if (bridge == nullptr || !bridge->present()) return nullptr;
  return std::make_unique<SimulatedHandle>(*bridge, clock_);
}

}  // namespace corvane::sim
