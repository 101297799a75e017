/*
 * Estimates how long a firmware update still takes and writes the stop notice without allocating,
 * for use from a signal handler. Progress moves the estimate forward on the update's thread
 * through atomics. Format reads those atomics to build the text in a caller's buffer, cutting it
 * where the buffer ends. StopSignalGuard::Asked notes whether the program was asked to end, and
 * writes the notice only for the first signal since the last Hold.
 */
#include "app/stop_signals.h"

#include <algorithm>

namespace corvane {
namespace {

// Appends to a fixed buffer without allocating: a signal handler writes the notice with it.
class FixedText {
 public:
  explicit FixedText(std::span<char> buffer) : buffer_(buffer) {}
  void Add(std::string_view text) {
    // Text beyond the buffer is dropped, and later calls add nothing once it is full.
    const std::size_t room = buffer_.size() - length_;
    const std::size_t count = std::min(room, text.size());
    std::copy_n(text.begin(), count, buffer_.begin() + static_cast<std::ptrdiff_t>(length_));
    length_ += count;
  }
  void Add(std::int64_t number) {
    char digits[24];
    std::size_t count = 0;
    // The do-while writes "0" for zero. For 40 it gathers '0' then '4', which the reverse turns
    // into "40".
    do {
      digits[count++] = static_cast<char>('0' + number % 10);
      number /= 10;
    } while (number > 0 && count < sizeof digits);
    std::reverse(digits, digits + count);
    Add(std::string_view(digits, count));
  }
  std::size_t length() const { return length_; }

 private:
  std::span<char> buffer_;
  std::size_t length_ = 0;
};

}  // namespace

void StopNotice::Start(std::int64_t now_ms) {
  // Until the first nonzero position, left_ms_ stays -1 and the notice says "a minute or two".
  left_ms_.store(-1);
  download_start_ms_.store(now_ms);
  progress_ms_.store(now_ms);
}

void StopNotice::Progress(unsigned position, std::int64_t now_ms) {
  if (position == 0) {
    // A download begins (again): its pace is measured from here.
    download_start_ms_.store(now_ms);
    progress_ms_.store(now_ms);
    left_ms_.store(-1);
    return;
  }
  const std::int64_t elapsed = std::max<std::int64_t>(now_ms - download_start_ms_.load(), 0);
  // The download's full length is projected from its pace. A download started at 0 ms that reaches
  // 25 at 10000 ms gives whole = 40000: 30000 left of the download plus 40000 for the read-back,
  // so 70000. Positions above 100 count as 100.
  const std::int64_t whole = elapsed * 100 / std::min<unsigned>(position, 100);
  // What is left of the download, then the read-back, which moves as many pieces.
  left_ms_.store(whole - elapsed + whole);
  progress_ms_.store(now_ms);
}

int StopNotice::SecondsLeft(std::int64_t now_ms) const {
  const std::int64_t left = left_ms_.load();
  if (left < 0) return -1;
  const std::int64_t since = std::max<std::int64_t>(now_ms - progress_ms_.load(), 0);
  // The time since the last progress is taken off. The floor of 1000 ms keeps the answer at least
  // 1 second. For 70000 ms left and 5000 ms since, the result is 65 seconds after rounding up.
  const std::int64_t remaining = std::max<std::int64_t>(left - since, 1000);
  return static_cast<int>((remaining + 999) / 1000);
}

std::size_t StopNotice::Format(std::span<char> buffer, std::string_view program,
                               std::int64_t now_ms) const {
  FixedText text(buffer);
  text.Add(program);
  text.Add(kStopNoticeIntro);
  const int seconds = SecondsLeft(now_ms);
  if (seconds < 0) {
    text.Add(kStopNoticeUnknown);
  } else if (seconds <= 5) {
    text.Add(kStopNoticeFewSeconds);
  } else {
    text.Add(kStopNoticeAbout);
    if (seconds >= 120) {
      // The minutes are rounded to the nearest minute: 150 seconds gives 3, 149 gives 2.
      text.Add(static_cast<std::int64_t>((seconds + 30) / 60));
      text.Add(kStopNoticeMinutes);
    } else {
      text.Add(static_cast<std::int64_t>(seconds));
      text.Add(kStopNoticeSeconds);
    }
  }
  text.Add(kStopNoticeOutro);
  return text.length();
}

void StopSignalGuard::Progress(unsigned position) { notice_.Progress(position, MonotonicMs()); }

void StopSignalGuard::Asked(bool ends_program) {
  // Only the ending signals set stop_asked_, so a signal that does not end the program still gets
  // its notice without ending the program later.
  if (ends_program) stop_asked_.store(true);
  // exchange lets only the first caller since Hold write the notice, even when several handlers
  // race.
  if (noticed_.exchange(true)) return;
  char buffer[512];
  const std::size_t length = notice_.Format(buffer, program_, MonotonicMs());
  WriteToStandardError(std::span<const char>(buffer, length));
}

}  // namespace corvane
