// corvane-hotplug-check: the Linux window's hot-plug handling without a window, for the end-to-end
// test under a real kernel and udev (tools/kernel-e2e-guest.sh). A developer tool, not part of the
// product. It runs what the window runs: the flow's scan of the machine's devices, the event rules
// (app/main_window_events.h) with their 500 ms quiet period, and the window's udev monitor
// (app/qt/hotplug.h), registered as the window registers it, after the first scan. Its timers and
// its message pumping stand in for Qt's: timers repeat until killed, and pumping during a scan
// takes the udev events that arrived and delivers the expiries that are due, as the window's
// event loop does. It never updates anything.
//
// Every udev event, with its notice, every scan and every status text is one line on standard
// output, with the milliseconds since the start:
//
//   1234 event change block disk: nodes-changed
//   1740 scan 2
//   1902 status Click here to update your NVMe bridge to firmware version 0212
//
// Once a scan has ended and the program waits again, "scan N done, listed PATH...: STATUS TEXT"
// ("listed nothing" when it listed no device). It runs until SIGTERM or SIGINT, then prints
// "scans N"; exit code 1 when it cannot watch udev.

#include <poll.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/main_window_events.h"
#include "app/main_window_flow.h"
#include "app/qt/hotplug.h"
#include "app/window_controls.h"
#include "app/window_shell.h"
#include "app/window_texts.h"
#include "device/chip_identification.h"
#include "device/device_access.h"
#include "device/discovery_os.h"
#include "device/scsi_transport.h"
#include "device/unexpected_error.h"
#include "update/sample_firmware_guard.h"

namespace {

using namespace corvane;
using SteadyClock = std::chrono::steady_clock;

volatile std::sig_atomic_t stop_requested = 0;
void RequestStop(int) { stop_requested = 1; }

const SteadyClock::time_point kStart = SteadyClock::now();

void Print(std::string_view line) {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - kStart).count();
  std::printf("%lld %.*s\n", static_cast<long long>(ms), static_cast<int>(line.size()),
              line.data());
  std::fflush(stdout);
}

std::string_view NoticeName(std::optional<std::uintptr_t> notice) {
  if (!notice) return "none";
  return *notice == kDeviceRemoveComplete ? "remove-complete" : "nodes-changed";
}

// The window's udev monitor, with a line for every event it hands on.
class LoggedMonitor final : public HotplugMonitor {
 public:
  explicit LoggedMonitor(std::unique_ptr<HotplugMonitor> monitor) : monitor_(std::move(monitor)) {}
  int descriptor() const override { return monitor_->descriptor(); }
  std::optional<HotplugEvent> Receive() override {
    std::optional<HotplugEvent> event = monitor_->Receive();
    if (event) {
      Print("event " + event->action + " " + event->subsystem + " " + event->devtype + ": " +
            std::string(NoticeName(DeviceNoticeFor(*event))));
    }
    return event;
  }

 private:
  std::unique_ptr<HotplugMonitor> monitor_;
};

// The window's shell: timers on the monotonic clock, the udev monitor as the notice registration.
class LoopShell final : public WindowShell {
 public:
  void Attach(MainWindowEvents& events) { events_ = &events; }
  bool watching() const { return monitor_ != nullptr; }

  void SetApplicationTitle(std::string_view) override {}
  void SetCaption(std::string_view) override {}
  void RegisterDeviceNotices() override {
    std::unique_ptr<HotplugMonitor> monitor = MakeUdevHotplugMonitor();
    if (monitor) monitor_ = std::make_unique<LoggedMonitor>(std::move(monitor));
  }
  void UnregisterDeviceNotices() override { monitor_.reset(); }
  void SetTimer(std::uintptr_t id, std::uint32_t period_ms) override {
    timers_[id] = Timer{SteadyClock::now() + std::chrono::milliseconds(period_ms),
                        std::chrono::milliseconds(period_ms)};
  }
  void KillTimer(std::uintptr_t id) override { timers_.erase(id); }
  void ShowWindow() override {}
  void DestroyWindow() override {}

  // What the window's event loop does once it wakes: the waiting udev events, then the timers
  // that are due. Also what pumping during a scan does.
  void Dispatch() {
    if (monitor_) {
      ForwardHotplugNotices(*monitor_,
                            [this](std::uintptr_t code) { events_->WMDeviceChange(code); });
    }
    std::vector<std::uintptr_t> due;
    for (const auto& [id, timer] : timers_) {
      if (timer.deadline <= SteadyClock::now()) due.push_back(id);
    }
    for (const std::uintptr_t id : due) {
      const auto timer = timers_.find(id);
      if (timer == timers_.end()) continue;  // killed by an expiry handled before it
      timer->second.deadline = SteadyClock::now() + timer->second.period;
      events_->WMTimer(id);
    }
  }

  // Sleeps until a udev event arrives or the next timer is due (or a signal comes).
  void Wait() {
    int timeout_ms = -1;
    for (const auto& [id, timer] : timers_) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(timer.deadline -
                                                                              SteadyClock::now());
      const int ms = static_cast<int>(std::max<long long>(0, left.count()));
      if (timeout_ms < 0 || ms < timeout_ms) timeout_ms = ms;
    }
    pollfd fd{monitor_ ? monitor_->descriptor() : -1, POLLIN, 0};
    ::poll(&fd, 1, timeout_ms);
  }

 private:
  struct Timer {
    SteadyClock::time_point deadline;
    std::chrono::milliseconds period;
  };
  MainWindowEvents* events_ = nullptr;
  std::unique_ptr<HotplugMonitor> monitor_;
  std::map<std::uintptr_t, Timer> timers_;
};

// The window's controls: only the status text shows; every scan starts with its own text.
class LoggedControls final : public WindowControls {
 public:
  explicit LoggedControls(LoopShell& shell) : shell_(shell) {}
  int scans() const { return scans_; }

  void LoadPicture(Image, Picture) override {}
  void SetImageVisible(Image, bool) override {}
  void SetStatusText(std::string_view text) override {
    if (text == kLookingForAdaptorText) Print("scan " + std::to_string(++scans_));
    Print("status " + std::string(text));
  }
  void SetStatusEnabled(bool) override {}
  void ClearDeviceList() override {}
  void AppendDeviceListEntry(std::string_view entry) override {
    Print("device " + std::string(entry));
  }
  void SelectDeviceListEntry(int) override {}
  void SetDeviceListEnabled(bool) override {}
  void SetUpdateButtonVisible(bool) override {}
  void SetProgressBarVisible(bool) override {}
  void SetProgressPosition(unsigned) override {}
  void PumpMessages() override { shell_.Dispatch(); }
  void ShowWarningBox(std::string_view text, std::string_view) override {
    Print("warning " + std::string(text));
  }
  void ShowChipFailureBox() override {
    Print("warning " + std::string(kChipInformationFailureText));
  }
  void CloseSystemPopups() override {}
  void WriteDebugLine(std::string_view) override {}

 private:
  LoopShell& shell_;
  int scans_ = 0;
};

int RunCheck() {
  struct sigaction action {};
  action.sa_handler = RequestStop;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);

  const std::unique_ptr<ScsiTransport> os_transport = MakeOsTransport();
  SampleFirmwareGuard transport(*os_transport);
  const std::unique_ptr<DiscoveryOs> os = MakeDiscoveryOs();
  const std::unique_ptr<PassThroughAccess> access = MakeOsPassThroughAccess();
  SystemClock clock;

  LoopShell shell;
  LoggedControls controls(shell);
  MainWindowFlow flow(controls, transport, *os, clock,
                      [](UpdateProgress&, const Device&, std::uint16_t, corvane::Clock&,
                         const ConfigurationBlockChoices&) { return UpdateResult{}; });
  flow.set_pass_through_access(access.get());
  MainWindowEvents events(flow, controls, shell);
  shell.Attach(events);

  events.Start();
  if (!shell.watching()) {
    std::fprintf(stderr, "corvane-hotplug-check: cannot watch udev's events\n");
    return 1;
  }
  int scans_done = 0;
  while (stop_requested == 0) {
    if (controls.scans() != scans_done) {
      scans_done = controls.scans();
      std::string listed;
      for (const ListedDevice& device : flow.listed_devices()) {
        listed += (listed.empty() ? "" : ", ") + device.path;
      }
      Print("scan " + std::to_string(scans_done) + " done, listed " +
            (listed.empty() ? "nothing" : listed) + ": " + flow.status_text());
    }
    shell.Wait();
    shell.Dispatch();
  }
  events.Stop();
  Print("scans " + std::to_string(controls.scans()));
  return 0;
}

}  // namespace

int main() {
  return RunReportingUnexpected(RunCheck, [](std::string_view message) {
    std::fprintf(stderr, "corvane-hotplug-check: %.*s\n", static_cast<int>(message.size()),
                 message.data());
  });
}
