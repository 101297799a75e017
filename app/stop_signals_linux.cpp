// The Linux side of the stop-signal guard: a handler for the process's other threads, the signals
// blocked in the update's thread, and a thread of the guard's own that takes them where every
// thread blocks them (a program with one thread, such as corvane-fw).

#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <thread>

#include "app/stop_signals.h"

namespace corvane {
namespace {

// Ctrl+C, Ctrl+\, a closed terminal and a plain kill ask the program to end.
constexpr std::array<int, 4> kEnding = {SIGINT, SIGQUIT, SIGHUP, SIGTERM};
// Ctrl+Z would stop the program in the middle of the download, and a pipe whose reader went away
// (corvane-fw update | head) would end it at the next progress line: both are held too. A closed
// pipe is no request of the user's, so it gets no notice.
constexpr std::array<int, 6> kHeld = {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGTSTP, SIGPIPE};
constexpr long kWatchIntervalNs = 50'000'000;

std::atomic<StopSignalGuard*> active_guard{nullptr};

bool Ends(int signal) {
  for (int ending : kEnding) {
    if (ending == signal) return true;
  }
  return false;
}

void OnSignal(int signal) {
  const int saved_errno = errno;
  if (signal != SIGPIPE) {
    if (StopSignalGuard* guard = active_guard.load()) guard->Asked(Ends(signal));
  }
  errno = saved_errno;
}

sigset_t HeldSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : kHeld) sigaddset(&set, signal);
  return set;
}

}  // namespace

struct StopSignalGuard::Platform {
  sigset_t held = HeldSet();
  sigset_t previous_mask{};
  std::array<struct sigaction, kHeld.size()> previous_actions{};
  std::atomic<bool> watching{true};
  std::thread watcher;
};

std::int64_t MonotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

void WriteToStandardError(std::span<const char> text) {
  while (!text.empty()) {
    const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text = text.subspan(static_cast<std::size_t>(written));
  }
}

StopSignalGuard::StopSignalGuard(std::string_view program) : program_(program) {}

StopSignalGuard::~StopSignalGuard() {
  if (platform_) Release();
}

void StopSignalGuard::Hold(std::string_view /*device_path*/) {
  stop_asked_.store(false);
  noticed_.store(false);
  notice_.Start(MonotonicMs());
  platform_ = std::make_unique<Platform>();
  active_guard.store(this);

  struct sigaction action {};
  action.sa_handler = OnSignal;
  action.sa_mask = platform_->held;
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < kHeld.size(); ++i) {
    sigaction(kHeld[i], &action, &platform_->previous_actions[i]);
  }
  // The update's requests run on this thread: no signal may interrupt one in flight.
  pthread_sigmask(SIG_BLOCK, &platform_->held, &platform_->previous_mask);
  // Started with the signals blocked, as sigtimedwait needs them.
  Platform& platform = *platform_;
  platform.watcher = std::thread([&platform] {
    const timespec interval{0, kWatchIntervalNs};
    while (platform.watching.load()) {
      const int signal = sigtimedwait(&platform.held, nullptr, &interval);
      if (signal > 0) OnSignal(signal);
    }
  });
}

void StopSignalGuard::Release() {
  if (!platform_) return;
  platform_->watching.store(false);
  platform_->watcher.join();
  // What came while the watcher was stopping waits here: it was asked during the update.
  const timespec now{0, 0};
  for (int signal; (signal = sigtimedwait(&platform_->held, nullptr, &now)) > 0;) OnSignal(signal);
  for (std::size_t i = 0; i < kHeld.size(); ++i) {
    sigaction(kHeld[i], &platform_->previous_actions[i], nullptr);
  }
  pthread_sigmask(SIG_SETMASK, &platform_->previous_mask, nullptr);
  active_guard.store(nullptr);
  platform_.reset();
  if (stop_asked_.load() && on_stop_) on_stop_();
}

}  // namespace corvane
