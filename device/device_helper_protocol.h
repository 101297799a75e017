#pragma once

// What the Linux window and its device helper say to each other over the helper's pipe. The window
// runs as the user; the helper, started through pkexec, holds the rights and sends the bridge its
// commands for it. Everything here is pure: the messages, their encoding, the framing and the rules
// by which the helper refuses a request, so that each can be tested without a pipe or a device.
//
// A frame is a 4-byte little-endian payload length followed by the payload; the payload's first
// byte names the message, its fields follow in a fixed order: integers little-endian, texts and
// byte strings behind their length (2 bytes for texts, 1 for CDBs and sense data, 4 for data).
// Every length is bounded below, and a payload with bytes left over is not a message.
//
// The helper greets first (Hello); then every request from the window gets exactly one reply: its
// own kind, or Refused with the reason, which the helper also writes on its standard error.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "device/device_access.h"
#include "device/scsi_transport.h"

namespace corvane {

inline constexpr std::uint32_t kDeviceHelperProtocolVersion = 1;

// The most data one request moves: the loader that a KTB716 in loader mode takes whole, and the
// bridge's 64 KiB identification buffer.
inline constexpr std::uint32_t kDeviceHelperMaxTransfer = 64 * 1024;
// A listing holds no more paths than the window's device table has slots.
inline constexpr std::size_t kDeviceHelperMaxPaths = 128;
// A device path fits a discovery path slot with its terminating zero.
inline constexpr std::size_t kDeviceHelperMaxPathLength = 255;
// The texts of a rights problem and of a refusal.
inline constexpr std::size_t kDeviceHelperMaxText = 1024;
// The most sense data a SCSI device returns.
inline constexpr std::size_t kDeviceHelperMaxSense = 252;
// Every request opens one handle and closes it again; a few at once leave room for a decorator
// that holds one while it opens another, and none for a window that forgets to close them.
inline constexpr std::size_t kDeviceHelperMaxOpenHandles = 4;
// The largest payload: a request or an answer carrying the most data, with its other fields.
inline constexpr std::uint32_t kDeviceHelperMaxPayload = kDeviceHelperMaxTransfer + 1024;
inline constexpr std::size_t kDeviceHelperFrameHeaderSize = 4;

// Requests from the window.
struct HelperListRequest {};  // the device paths of the helper's own discovery
struct HelperCheckRequest {   // the rights check of one listed path
  std::string path;
};
struct HelperOpenRequest {  // opens a listed path for requests
  std::string path;
  OpenMode mode = OpenMode::kShared;
};
struct HelperSendRequest {  // one command on an open handle
  std::uint32_t handle = 0;
  std::vector<std::uint8_t> cdb;
  DataDirection direction = DataDirection::kIn;
  std::uint32_t timeout_seconds = 0;
  std::uint32_t length = 0;        // the transfer length
  std::vector<std::uint8_t> data;  // data-out: exactly `length` bytes; data-in: empty
};
struct HelperCloseRequest {
  std::uint32_t handle = 0;
};
using HelperRequest = std::variant<HelperListRequest, HelperCheckRequest, HelperOpenRequest,
                                   HelperSendRequest, HelperCloseRequest>;

// Replies from the helper.
struct HelperHello {
  std::uint32_t version = kDeviceHelperProtocolVersion;
};
struct HelperPaths {
  std::vector<std::string> paths;
};
struct HelperAccess {
  std::optional<AccessProblem> problem;
};
struct HelperOpened {
  bool ok = false;  // false: the path could not be opened (gone, or held by another program)
  std::uint32_t handle = 0;
};
struct HelperOutcome {
  ScsiOutcome outcome;
  std::vector<std::uint8_t> data;  // data-in: the whole transfer buffer; data-out: empty
};
struct HelperClosed {};
struct HelperRefused {
  std::string reason;
};
using HelperReply = std::variant<HelperHello, HelperPaths, HelperAccess, HelperOpened,
                                 HelperOutcome, HelperClosed, HelperRefused>;

// Encoding. A text longer than its bound is cut at the bound, so every encoded message decodes.
std::vector<std::uint8_t> EncodeHelperRequest(const HelperRequest& request);
std::vector<std::uint8_t> EncodeHelperReply(const HelperReply& reply);
// nullopt for a payload that is no message: an unknown kind, a field that runs past the end or
// past its bound, an unknown mode or direction, data-out whose length differs from the transfer
// length, data-in that carries data, or bytes left over.
std::optional<HelperRequest> DecodeHelperRequest(std::span<const std::uint8_t> payload);
std::optional<HelperReply> DecodeHelperReply(std::span<const std::uint8_t> payload);

// Framing: the header in front of a payload, and the payload length a header announces (nullopt
// for an empty or oversized payload: the stream cannot be trusted after it).
std::vector<std::uint8_t> FrameOf(std::span<const std::uint8_t> payload);
std::optional<std::uint32_t> FramePayloadLength(
    std::span<const std::uint8_t, kDeviceHelperFrameHeaderSize> header);

// Why the helper refuses to send a command, or nullopt when it is one the bridge conversation
// uses, in its direction, with its usual time-out and at most kDeviceHelperMaxTransfer bytes:
// INQUIRY, REQUEST SENSE (which clears the bridge's sense data after a failed buffer command),
// READ BUFFER, WRITE BUFFER, and the bridge's vendor commands (the probes 0xE0 and 0xFE with their
// signature, the 0xDF reads and flash write, the 0xFF 0x04 queries, 0xB5).
std::optional<std::string> HelperCommandRefusal(std::span<const std::uint8_t> cdb,
                                                DataDirection direction, std::uint32_t length,
                                                std::uint32_t timeout_seconds);

// Whether `reply` is an answer to `request` that the window can use: the request's own kind or a
// refusal, a listing within its bounds, an outcome that moved no more than it asked with data-in
// exactly as long as the transfer. A reply that is not is a broken helper.
bool HelperReplyFits(const HelperRequest& request, const HelperReply& reply);

// How long the window waits for the reply to `request`: a command's own time-out and a margin for
// the helper, or a fixed while for everything else.
std::chrono::milliseconds HelperReplyTimeout(const HelperRequest& request);

}  // namespace corvane
