#pragma once

// A window shell with a fake clock: it writes its calls into a shared log ("set timer 101 500",
// "kill timer 101", "register notices", "caption: ..."), keeps the armed timers, and lets time
// pass only when a test says so (Advance), delivering every expiry that falls due to
// MainWindowEvents::WMTimer in time order, as a message loop would.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/main_window_events.h"
#include "app/window_shell.h"

namespace corvane::testing {

class FakeWindowShell final : public WindowShell {
 public:
  explicit FakeWindowShell(std::vector<std::string>& log) : log_(log) {}

  // Where expiries go; set before time passes.
  MainWindowEvents* events = nullptr;
  std::uint64_t now_ms = 0;
  bool window_shown = false;
  bool window_destroyed = false;
  bool notices_registered = false;

  void SetApplicationTitle(std::string_view title) override {
    log_.push_back("title: " + std::string(title));
  }
  void SetCaption(std::string_view caption) override {
    log_.push_back("caption: " + std::string(caption));
  }
  void RegisterDeviceNotices() override {
    notices_registered = true;
    log_.push_back("register notices");
  }
  void UnregisterDeviceNotices() override {
    notices_registered = false;
    log_.push_back("unregister notices");
  }
  void SetTimer(std::uintptr_t id, std::uint32_t period_ms) override {
    timers_[id] = Timer{period_ms, now_ms + period_ms};
    log_.push_back("set timer " + std::to_string(id) + " " + std::to_string(period_ms));
  }
  void KillTimer(std::uintptr_t id) override {
    timers_.erase(id);
    log_.push_back("kill timer " + std::to_string(id));
  }
  void ShowWindow() override {
    window_shown = true;
    log_.push_back("show window");
  }
  void DestroyWindow() override {
    window_destroyed = true;
    log_.push_back("destroy window");
  }

  bool Armed(std::uintptr_t id) const { return timers_.contains(id); }

  // Lets `ms` milliseconds pass. An expiry may run a scan whose pumping lets more time pass
  // (a nested Advance); this call still ends at its own target time.
  void Advance(std::uint64_t ms) {
    const std::uint64_t target = now_ms + ms;
    for (;;) {
      auto next = timers_.end();
      for (auto it = timers_.begin(); it != timers_.end(); ++it) {
        if (it->second.due <= target &&
            (next == timers_.end() || it->second.due < next->second.due))
          next = it;
      }
      if (next == timers_.end()) break;
      if (next->second.due > now_ms) now_ms = next->second.due;
      // Expiries that passed undelivered come as one, and the next is a full period later.
      next->second.due = now_ms + next->second.period;
      events->WMTimer(next->first);
    }
    if (target > now_ms) now_ms = target;
  }

 private:
  struct Timer {
    std::uint32_t period;
    std::uint64_t due;
  };
  std::vector<std::string>& log_;
  std::map<std::uintptr_t, Timer> timers_;
};

}  // namespace corvane::testing
