#pragma once

// A hot-plug monitor whose events are put in by the program itself: the demo's simulated
// enclosures announce their unplugging and plugging in through it as udev would, and tests feed
// it. Its descriptor is readable exactly while an event waits, so the window's event loop sees it
// as it sees the udev monitor's socket.

#include <deque>

#include "app/qt/hotplug.h"

namespace corvane {

class QueuedHotplugMonitor final : public HotplugMonitor {
 public:
  QueuedHotplugMonitor();
  ~QueuedHotplugMonitor() override;
  QueuedHotplugMonitor(const QueuedHotplugMonitor&) = delete;
  QueuedHotplugMonitor& operator=(const QueuedHotplugMonitor&) = delete;

  // Queues an event behind those that wait.
  void Push(HotplugEvent event);

  int descriptor() const override;
  std::optional<HotplugEvent> Receive() override;

 private:
  std::deque<HotplugEvent> events_;
  // A pipe that holds one byte for each waiting event.
  int read_end_ = -1;
  int write_end_ = -1;
};

}  // namespace corvane
