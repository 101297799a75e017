/*
 * Keeps one record per attached bridge, holding its path, the bridge, and the host-side conditions
 * set on that disk. Attach adds records, and Open looks one up to hand out a SimulatedHandle. The
 * handle checks the adapter limit on each request and then passes it to the bridge with the
 * transport's shared clock.
 */
#include "sim/simulated_transport.h"

#include <cstdio>
#include <cstdlib>

namespace corvane::sim {
namespace {

// Holds plain references, so it relies on the transport and clock outliving it. The adapter limit
// is copied when the handle is opened, so later SetAdapterLimit calls do not reach it.
class SimulatedHandle final : public ScsiHandle {
 public:
  SimulatedHandle(SimulatedBridge& bridge, Clock& clock, std::optional<std::uint32_t> limit)
      : bridge_(bridge), clock_(clock), limit_(limit) {}

  ScsiOutcome Send(const ScsiRequest& request) override {
    // Only the data buffer's size counts. With a limit of 65536, a 65537-byte request fails here
    // without reaching the bridge, while a request of exactly 65536 goes through.
    if (limit_ && request.data.size() > *limit_) {
      return ScsiOutcome{false, SimulatedTransport::kTooLargeError, 0, 0};
    }
    return bridge_.Handle(request, clock_);
  }

 private:
  SimulatedBridge& bridge_;
  Clock& clock_;
  std::optional<std::uint32_t> limit_;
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
  // The bridge sits behind a unique_ptr, so references returned by Attach stay valid when disks_
  // grows and moves its records.
  disks_.push_back(
      AttachedDisk{path, std::make_unique<SimulatedBridge>(std::move(state)), false, std::nullopt});
  return *disks_.back().bridge;
}

// Linear search that returns the first match. Attach refuses duplicate paths, so at most one
// record can match.
SimulatedTransport::AttachedDisk* SimulatedTransport::FindDisk(std::string_view path) {
  for (AttachedDisk& disk : disks_) {
    if (disk.path == path) return &disk;
  }
  return nullptr;
}

SimulatedBridge* SimulatedTransport::Find(std::string_view path) {
  AttachedDisk* disk = FindDisk(path);
  return disk == nullptr ? nullptr : disk->bridge.get();
}

std::vector<std::string> SimulatedTransport::paths() const {
  std::vector<std::string> result;
  result.reserve(disks_.size());
  for (const AttachedDisk& disk : disks_) result.push_back(disk.path);
  return result;
}

void SimulatedTransport::SetHeldByAnotherProgram(std::string_view path, bool held) {
  // An unknown path is ignored without any report, here and in SetAdapterLimit.
  if (AttachedDisk* disk = FindDisk(path)) disk->held_by_another_program = held;
}

void SimulatedTransport::SetAdapterLimit(std::string_view path,
                                         std::optional<std::uint32_t> limit) {
  if (AttachedDisk* disk = FindDisk(path)) disk->adapter_limit = limit;
}

std::unique_ptr<ScsiHandle> SimulatedTransport::Open(std::string_view path, OpenMode mode) {
  AttachedDisk* disk = FindDisk(path);
  if (disk == nullptr || !disk->bridge->present()) return nullptr;
  // A shared open still succeeds while another program holds the disk.
  if (mode == OpenMode::kExclusive && disk->held_by_another_program) return nullptr;
  return std::make_unique<SimulatedHandle>(*disk->bridge, clock_, disk->adapter_limit);
}

std::optional<std::uint32_t> SimulatedTransport::MaxTransferLength(std::string_view path) {
  AttachedDisk* disk = FindDisk(path);
  // An unknown path gives nullopt, which looks the same as a disk with no limit.
  return disk == nullptr ? std::nullopt : disk->adapter_limit;
}

}  // namespace corvane::sim
