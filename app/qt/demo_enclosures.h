#pragma once

// The demo's simulated enclosures: the scenarios of `corvane-fw --simulate` behind the simulated
// transport, each answering after a short delay as a real bridge does, so that a person sees the
// scan, the check and the progress of an update go by. Each can be unplugged and plugged in again
// (a replug starts the firmware its flash holds), and each change is announced with the events
// that udev sends for a real enclosure, through a hot-plug monitor that the window watches like
// the udev monitor.
//
// Without rights, the demo shows what a user who may not open the enclosure's node sees: every
// open is refused, and the rights check judges each enclosure by the Linux rules as a node of
// group "disk" that only its members may open.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "app/qt/queued_hotplug_monitor.h"
#include "device/clock.h"
#include "device/device_access.h"
#include "device/listed_paths_discovery_os.h"
#include "device/scsi_transport.h"
#include "sim/simulated_transport.h"

namespace corvane {

// How long each simulated answer takes in the demo.
inline constexpr std::uint32_t kDemoAnswerDelayMs = 20;

class DemoEnclosures {
 public:
  // One enclosure for each name in `scenarios` (each one of sim/scenarios.h; the caller has
  // checked them), at the simulated paths in this order. `clock` delays the answers and must
  // outlive this object.
  DemoEnclosures(Clock& clock, std::span<const std::string> scenarios,
                 std::uint32_t answer_delay_ms);

  ScsiTransport& transport() { return transport_; }
  // Lists every enclosure, plugged in or not: an unplugged one answers no probe, so discovery
  // leaves it out as it leaves out a disk that went away.
  DiscoveryOs& os() { return os_; }

  std::size_t size() const { return entries_.size(); }
  const std::string& path(std::size_t index) const { return entries_[index].path; }
  const std::string& scenario(std::size_t index) const { return entries_[index].scenario; }
  bool plugged_in(std::size_t index);

  // Unplugs the enclosure or plugs it in again, and announces it.
  void SetPluggedIn(std::size_t index, bool plugged_in);
  // Announces each enclosure whose presence changed since it was last announced: also one that
  // its scenario pulls out during an update.
  void AnnounceChanges();

  // The window's source of device notices: the announcements, as udev sends them.
  std::unique_ptr<HotplugMonitor> OpenMonitor();

 private:
  struct Entry {
    std::string path;
    std::string scenario;
    bool announced_present = true;
  };

  sim::SimulatedTransport transport_;
  std::vector<Entry> entries_;
  ListedPathsDiscoveryOs os_;
  QueuedHotplugMonitor feed_;
};

// A transport that may open nothing, as for a process without rights to any node.
class RefusingTransport final : public ScsiTransport {
 public:
  std::unique_ptr<ScsiHandle> Open(std::string_view, OpenMode) override { return nullptr; }
};

// The Linux rights check's verdict on a node of owner root and group "disk", mode 0660, that this
// process may not open.
class DemoRefusedAccess final : public PassThroughAccess {
 public:
  std::optional<AccessProblem> Check(std::string_view path) override;
};

}  // namespace corvane
