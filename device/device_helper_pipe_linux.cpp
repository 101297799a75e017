/*
 * Carries length-prefixed frames over a descriptor to a helper child process and reaps the child
 * when the pipe closes. ReadHelperFrame reads a fixed-size header, takes the payload length from
 * it, then reads exactly that many bytes, both reads under one deadline. PipeHelperChannel exposes
 * ReadHelperFrame and WriteHelperFrame as Receive and Send. Close shuts the descriptor first,
 * which ends the helper, then polls waitpid for a bounded time and records how the child ended.
 * After Close the channel sends and receives nothing.
 */
#include "device/device_helper_pipe_linux.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <thread>

#include "device/device_helper_protocol.h"

namespace corvane {
namespace {

using Clock = std::chrono::steady_clock;

// How long a closed helper is given to end before it is left to end by itself: ending takes a
// moment unless a command is still running in the device (up to its time-out).
constexpr std::chrono::milliseconds kReapWait{2000};
// Close checks the child this often, so within kReapWait that is about 200 checks.
constexpr std::chrono::milliseconds kReapPoll{10};

// kClosedAtStart is kept apart from kBroken so that an end of file between frames reads as a clean
// close, while one inside a frame reads as broken.
enum class Fill { kDone, kClosedAtStart, kTimedOut, kBroken };

// Reads exactly `bytes.size()` bytes before `deadline` (none when `wait_forever`).
Fill ReadExactly(int fd, std::span<std::uint8_t> bytes, Clock::time_point deadline,
                 bool wait_forever) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    int wait_ms = -1;
    if (!wait_forever) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return Fill::kTimedOut;
      // poll waits at most a minute at a time, and the remaining time is recomputed on each pass,
      // so a long deadline is still kept. With wait_forever, poll gets -1 and blocks until data or
      // hang-up.
      wait_ms = static_cast<int>(std::min<long long>(left.count(), 60'000));
    }
    pollfd watched{fd, POLLIN, 0};
    const int ready = ::poll(&watched, 1, wait_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return Fill::kBroken;
    // poll timed out: loop back so the deadline check decides.
    if (ready == 0) continue;
    const ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got < 0) return Fill::kBroken;
    // End of file before any byte of this read means the peer closed between frames. Once some
    // bytes have arrived, it means the frame was cut short.
    if (got == 0) return done == 0 ? Fill::kClosedAtStart : Fill::kBroken;
    done += static_cast<std::size_t>(got);
  }
  return Fill::kDone;
}

class PipeHelperChannel final : public DeviceHelperChannel {
 public:
  PipeHelperChannel(int fd, pid_t child) : fd_(fd), child_(child) {}
  // Destruction also closes and reaps. A second Close does neither again, since fd_ and child_ are
  // cleared.
  ~PipeHelperChannel() override { Close(); }
  PipeHelperChannel(const PipeHelperChannel&) = delete;
  PipeHelperChannel& operator=(const PipeHelperChannel&) = delete;

  bool Send(std::span<const std::uint8_t> payload) override {
    return fd_ >= 0 && WriteHelperFrame(fd_, payload);
  }

  std::optional<std::vector<std::uint8_t>> Receive(std::chrono::milliseconds timeout) override {
    std::vector<std::uint8_t> payload;
    if (fd_ < 0 || ReadHelperFrame(fd_, payload, timeout) != FrameRead::kFrame) {
      return std::nullopt;
    }
    return payload;
  }

  HelperProcessEnd Close() override {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
    if (child_ > 0) {
      const auto deadline = Clock::now() + kReapWait;
      int status = 0;
      pid_t reaped = 0;
      // The loop ends when waitpid returns the child, when it fails with -1, or at the deadline.
      // In the last two cases end_ keeps its earlier value.
      while ((reaped = ::waitpid(child_, &status, WNOHANG)) == 0 && Clock::now() < deadline) {
        std::this_thread::sleep_for(kReapPoll);
      }
      if (reaped == child_) {
        end_.known = true;
        end_.exited = WIFEXITED(status);
        end_.code = WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status);
      }
      // A helper still busy in the device ends by itself once its command has; the kernel
      // reaps it when this process ends.
      child_ = -1;
    }
    // Later calls return the same end_, since fd_ and child_ are already cleared.
    return end_;
  }

 private:
  int fd_;
  pid_t child_;
  HelperProcessEnd end_;
};

}  // namespace

FrameRead ReadHelperFrame(int fd, std::vector<std::uint8_t>& payload,
                          std::chrono::milliseconds timeout) {
  // A negative timeout means no limit; the deadline is then never checked.
  const bool wait_forever = timeout.count() < 0;
  const auto deadline = Clock::now() + (wait_forever ? std::chrono::milliseconds(0) : timeout);
  std::array<std::uint8_t, kDeviceHelperFrameHeaderSize> header{};
  switch (ReadExactly(fd, header, deadline, wait_forever)) {
    case Fill::kDone:
      break;
    case Fill::kClosedAtStart:
      return FrameRead::kClosed;
    case Fill::kTimedOut:
      return FrameRead::kTimedOut;
    case Fill::kBroken:
      return FrameRead::kBroken;
  }
  const auto length = FramePayloadLength(header);
  // A length that FramePayloadLength rejects makes the frame broken before any buffer is sized
  // from it.
  if (!length) return FrameRead::kBroken;
  payload.assign(*length, 0);
  switch (ReadExactly(fd, payload, deadline, wait_forever)) {
    case Fill::kDone:
      return FrameRead::kFrame;
    case Fill::kTimedOut:
      return FrameRead::kTimedOut;
    // The header was already read, so an end of file at the payload's start is a cut frame, not a
    // clean close.
    case Fill::kClosedAtStart:
    case Fill::kBroken:
      break;
  }
  return FrameRead::kBroken;
}

bool WriteHelperFrame(int fd, std::span<const std::uint8_t> payload) {
  const std::vector<std::uint8_t> frame = FrameOf(payload);
  std::size_t done = 0;
  // send with MSG_NOSIGNAL turns a vanished socket peer into an EPIPE error instead of a SIGPIPE
  // that would end this process. On a descriptor that is not a socket, send fails with ENOTSOCK
  // and the loop uses write for the rest.
  bool socket = true;
  while (done < frame.size()) {
    ssize_t wrote = 0;
    if (socket) {
      wrote = ::send(fd, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
      if (wrote < 0 && errno == ENOTSOCK) {
        socket = false;
        continue;
      }
    } else {
      wrote = ::write(fd, frame.data() + done, frame.size() - done);
    }
    if (wrote < 0 && errno == EINTR) continue;
    // A write of zero bytes counts as failure, so the loop cannot spin.
    if (wrote <= 0) return false;
    done += static_cast<std::size_t>(wrote);
  }
  return true;
}

// A child of zero or less means there is no process to reap; Close then only closes the
// descriptor.
std::unique_ptr<DeviceHelperChannel> MakePipeHelperChannel(int fd, int child) {
  return std::make_unique<PipeHelperChannel>(fd, static_cast<pid_t>(child));
}

}  // namespace corvane
