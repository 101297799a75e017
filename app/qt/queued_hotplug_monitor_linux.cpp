#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "app/qt/queued_hotplug_monitor.h"

namespace corvane {

QueuedHotplugMonitor::QueuedHotplugMonitor() {
  int ends[2] = {-1, -1};
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
    // Only a process out of descriptors gets here; the demo and the tests cannot go on without it.
    std::perror("QueuedHotplugMonitor: pipe2");
    std::abort();
  }
  read_end_ = ends[0];
  write_end_ = ends[1];
}

QueuedHotplugMonitor::~QueuedHotplugMonitor() {
  ::close(read_end_);
  ::close(write_end_);
}

void QueuedHotplugMonitor::Push(HotplugEvent event) {
  events_.push_back(std::move(event));
  const char marker = 1;
  // A full pipe (64 KiB of waiting events) stays readable, which is all the byte is for.
  [[maybe_unused]] const ssize_t written = ::write(write_end_, &marker, 1);
}

int QueuedHotplugMonitor::descriptor() const { return read_end_; }

std::optional<HotplugEvent> QueuedHotplugMonitor::Receive() {
  if (events_.empty()) return std::nullopt;
  char marker = 0;
  [[maybe_unused]] const ssize_t read = ::read(read_end_, &marker, 1);
  HotplugEvent event = std::move(events_.front());
  events_.pop_front();
  return event;
}

}  // namespace corvane
