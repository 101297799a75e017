/*
 * Builds one simulated bridge per scenario on the simulated transport, lists their paths for
 * discovery, and turns each change of presence into udev-like events in one queued feed.
 * SetPluggedIn and AnnounceChanges compare each bridge's presence with what was last announced, so
 * a change is announced once however it came about. OpenMonitor hands the window a view of that
 * feed. DemoRefusedAccess judges every path as a node of owner root and group disk, mode 0660,
 * that this process may not open.
 */
#include "app/qt/demo_enclosures.h"

#include <cerrno>

#include "device/device_access_linux.h"
#include "device/device_path_linux.h"
#include "sim/scenarios.h"
#include "sim/simulated_bridge.h"

namespace corvane {
namespace {

// Every command the bridge knows takes the delay.
constexpr sim::Command kDelayedCommands[] = {
    sim::Command::kInquiry,          sim::Command::kBridgeProbe,    sim::Command::kBridgeProbeAlt,
    sim::Command::kReadBridgeWord,   sim::Command::kReadFlash,      sim::Command::kWriteFlash,
    sim::Command::kReadBridgeMemory, sim::Command::kReadBusyStatus, sim::Command::kReadFlashId,
    sim::Command::kReadFlashType,    sim::Command::kReadChipCode,   sim::Command::kProbeB5,
    sim::Command::kRequestSense,     sim::Command::kReadBuffer,     sim::Command::kWriteBuffer,
};

// A view of the demo's announcements that the window opens and closes as it registers for
// notices; the announcements themselves live as long as the enclosures.
class AnnouncementMonitor final : public HotplugMonitor {
 public:
  explicit AnnouncementMonitor(HotplugMonitor& feed) : feed_(feed) {}
  int descriptor() const override { return feed_.descriptor(); }
  std::optional<HotplugEvent> Receive() override { return feed_.Receive(); }

 private:
  HotplugMonitor& feed_;
};

// The simulated paths for indexes 0 to count-1, in the order the constructor attaches the
// scenarios, so os_ lists the same paths that entries_ holds.
std::vector<std::string> PathsOf(std::size_t count) {
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < count; ++i) paths.push_back(sim::SimulatedEnclosurePath(i));
  return paths;
}

}  // namespace

DemoEnclosures::DemoEnclosures(Clock& clock, std::span<const std::string> scenarios,
                               std::uint32_t answer_delay_ms)
    : transport_(clock), os_(PathsOf(scenarios.size())) {
  for (std::size_t i = 0; i < scenarios.size(); ++i) {
    const std::string path = sim::SimulatedEnclosurePath(i);
    // FindScenario's result is dereferenced unchecked: each name must already be a known scenario.
    sim::SimulatedBridge& bridge = sim::FindScenario(scenarios[i])->attach(transport_, path);
    // A delay of zero leaves the bridges answering at once; otherwise each listed command gets a
    // kSlow fault of answer_delay_ms, for example 20 ms with kDemoAnswerDelayMs.
    if (answer_delay_ms > 0) {
      for (const sim::Command command : kDelayedCommands) {
        bridge.InjectFault(sim::Fault{.command = command,
                                      .kind = sim::FaultKind::kSlow,
                                      .times = -1,
                                      .delay_ms = answer_delay_ms});
      }
    }
    // announced_present starts true, so an enclosure present from the start is never announced as
    // added.
    entries_.push_back(Entry{path, scenarios[i]});
  }
}

bool DemoEnclosures::plugged_in(std::size_t index) {
  // Find's result is dereferenced unchecked: index must be below size().
  return transport_.Find(entries_[index].path)->present();
}

void DemoEnclosures::SetPluggedIn(std::size_t index, bool plugged_in) {
  sim::SimulatedBridge& bridge = *transport_.Find(entries_[index].path);
  // Asking for the state it already has changes nothing and announces nothing.
  if (bridge.present() == plugged_in) return;
  if (plugged_in) {
    bridge.PlugIn();
  } else {
    bridge.Unplug();
  }
  // This sets announced_present, so a later AnnounceChanges from the presence poll does not
  // announce the same change again.
  AnnounceChanges();
}

void DemoEnclosures::AnnounceChanges() {
  for (Entry& entry : entries_) {
    const bool present = transport_.Find(entry.path)->present();
    // Only a difference from the last announcement is pushed: an unplug and a replug between two
    // calls give no events at all.
    if (present == entry.announced_present) continue;
    entry.announced_present = present;
    // What udev reports for a USB disk enclosure: the disk goes before its USB device, and comes
    // after it, followed by a change once its medium has been read.
    if (present) {
      feed_.Push({"add", "usb", "usb_interface"});
      feed_.Push({"add", "usb", "usb_device"});
      feed_.Push({"add", "block", "disk"});
      feed_.Push({"add", "block", "partition"});
      feed_.Push({"change", "block", "disk"});
    } else {
      feed_.Push({"remove", "block", "partition"});
      feed_.Push({"remove", "block", "disk"});
      feed_.Push({"remove", "usb", "usb_interface"});
      feed_.Push({"remove", "usb", "usb_device"});
    }
  }
}

// Every monitor reads the shared feed_, so closing one leaves waiting events to the next; the
// enclosures must outlive each monitor.
std::unique_ptr<HotplugMonitor> DemoEnclosures::OpenMonitor() {
  return std::make_unique<AnnouncementMonitor>(feed_);
}

std::optional<AccessProblem> DemoRefusedAccess::Check(std::string_view path) {
  // Every path is judged with the same fixed facts: an open refused with EACCES, owner root, group
  // disk, mode 0660.
  return JudgeNodeAccess(path, DeviceNodeOf(path), {EACCES, false, "root", "disk", 0660});
}

}  // namespace corvane
