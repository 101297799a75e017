#pragma once

// What keeps a keyboard or terminal signal from cutting a firmware download short: Ctrl+C, Ctrl+\,
// Ctrl+Z, a closed terminal, a plain kill, or a pipe whose reader went away (Linux: SIGINT,
// SIGQUIT, SIGTSTP, SIGHUP, SIGTERM, SIGPIPE; Windows: the console's Ctrl+C and Ctrl+Break, and
// for as long as Windows waits, its close, logoff and shutdown events). It is an interruption
// guard, held by the update from its first write to its result, beside the system's own
// (app/system_guard.h).
//
// While it is held, the first such signal writes a notice on standard error: an update is
// running, stopping it can leave the enclosure unusable, and about how long it still takes. The
// update goes on; when it has its result, the guard lets go and calls what the front end gave it,
// so that a program asked to end ends right after the result. One file per platform:
// stop_signals_<os>.cpp.
//
// Linux: the thread that runs the update blocks the signals for the whole span, so that no request
// in flight is interrupted (SG_IO would give up a command in the middle, or send it again); a
// handler catches them in the process's other threads, and a thread of the guard's own takes them
// where every thread blocks them.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "update/interruption_guard.h"

namespace corvane {

// The notice: "<program>: an update is writing ... It goes on and ends in about 40 seconds; the
// program ends right after it."
inline constexpr std::string_view kStopNoticeIntro =
    ": an update is writing the enclosure's firmware, and stopping it now can leave the enclosure "
    "unusable. It goes on and ends in ";
inline constexpr std::string_view kStopNoticeAbout = "about ";
inline constexpr std::string_view kStopNoticeSeconds = " seconds";
inline constexpr std::string_view kStopNoticeMinutes = " minutes";
inline constexpr std::string_view kStopNoticeUnknown = "a minute or two";
inline constexpr std::string_view kStopNoticeFewSeconds = "a few seconds";
inline constexpr std::string_view kStopNoticeOutro = "; the program ends right after it.\n";

// How long the update still takes, from its progress, and the notice that says so. Safe to use
// from a signal handler while the update's thread moves it on: no allocation, no locks.
class StopNotice {
 public:
  // The update holds the guard at `now_ms` (a monotonic clock, in milliseconds).
  void Start(std::int64_t now_ms);
  // The progress bar moved to `position` (0 to 100) at `now_ms`. A download starts again at 0.
  void Progress(unsigned position, std::int64_t now_ms);
  // About how many seconds are left at `now_ms`: what is left of the download at the pace it has
  // had, then the read-back, taken as long as the download; -1 before the first piece.
  int SecondsLeft(std::int64_t now_ms) const;
  // Writes "<program><intro>...<outro>" into `buffer`, cut to what fits; returns its length.
  std::size_t Format(std::span<char> buffer, std::string_view program, std::int64_t now_ms) const;

 private:
  std::atomic<std::int64_t> download_start_ms_{0};
  std::atomic<std::int64_t> progress_ms_{0};
  std::atomic<std::int64_t> left_ms_{-1};  // at progress_ms_
};

class StopSignalGuard final : public InterruptionGuard {
 public:
  // `program` names the program in the notice ("corvane-fw"); it must live as long as the guard.
  // Only one guard may be held at a time in a process.
  explicit StopSignalGuard(std::string_view program);
  ~StopSignalGuard() override;
  StopSignalGuard(const StopSignalGuard&) = delete;
  StopSignalGuard& operator=(const StopSignalGuard&) = delete;

  void Hold(std::string_view device_path) override;
  void Release() override;
  void Progress(unsigned position) override;

  // A signal asked the program to end while the guard was held (since the last Hold).
  bool stop_asked() const { return stop_asked_.load(); }
  // Called on the update's thread when the guard is let go after a signal asked the program to
  // end: the front end ends it once the result is shown.
  void set_on_stop(std::function<void()> on_stop) { on_stop_ = std::move(on_stop); }

  // A signal (or console event) arrived: notes it and writes the notice the first time. Called
  // from the platform's handler; safe in a signal handler.
  void Asked(bool ends_program);

 private:
  struct Platform;  // what the platform keeps while the guard is held (stop_signals_<os>.cpp)

  std::string_view program_;
  StopNotice notice_;
  std::atomic<bool> stop_asked_{false};
  std::atomic<bool> noticed_{false};
  std::function<void()> on_stop_;
  std::unique_ptr<Platform> platform_;
};

// The platform's monotonic clock in milliseconds; safe in a signal handler.
std::int64_t MonotonicMs();
// Writes to standard error; safe in a signal handler.
void WriteToStandardError(std::span<const char> text);

}  // namespace corvane
