#pragma once

// Frames of the device helper's protocol (device/device_helper_protocol.h) over a pipe or socket
// descriptor: the helper reads its standard input and writes its standard output with these, the
// window its end of the socket pair.

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "device/device_helper_client.h"

namespace corvane {

enum class FrameRead {
  kFrame,     // a whole frame was read
  kClosed,    // the other end closed the pipe between frames
  kTimedOut,  // the time passed before the whole frame came
  kBroken,    // the pipe failed, closed inside a frame, or announced no valid payload length
};

// Reads one frame's payload from `fd`, waiting at most `timeout` for all of it (no limit when it
// is negative).
FrameRead ReadHelperFrame(int fd, std::vector<std::uint8_t>& payload,
                          std::chrono::milliseconds timeout);
// Writes one frame; false when the pipe is closed or fails. Never raises SIGPIPE on a socket.
bool WriteHelperFrame(int fd, std::span<const std::uint8_t> payload);

// The channel over one end of a socket pair whose other end is the standard input and output of
// the process `child`; it owns the descriptor and reaps the child.
std::unique_ptr<DeviceHelperChannel> MakePipeHelperChannel(int fd, int child);

}  // namespace corvane
