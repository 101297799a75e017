/*
 * Encodes and decodes the messages between the window and the helper, frames payloads, and decides
 * which bridge commands the helper passes on and which replies the window accepts. Writer appends
 * fields after the kind byte and cuts texts and byte strings at their bounds. Reader takes the
 * fields back in the same order and latches its first failure, so each decoder reads every field
 * and then checks once, through Finished, that nothing failed and no byte is left over.
 * HelperCommandRefusal identifies a CDB by its opcode and fixed bytes, then checks the direction,
 * length and time-out against that command.
 */
#include "device/device_helper_protocol.h"

#include <algorithm>
#include <type_traits>

#include "device/bridge_commands.h"
#include "device/pass_through.h"

namespace corvane {
namespace {

// Message kinds, the payload's first byte. Replies have the high bit set.
enum Kind : std::uint8_t {
  kList = 0x01,
  kCheck = 0x02,
  kOpen = 0x03,
  kSend = 0x04,
  kClose = 0x05,
  kHello = 0x81,
  kPaths = 0x82,
  kAccess = 0x83,
  kOpened = 0x84,
  kOutcome = 0x85,
  kClosed = 0x86,
  kRefused = 0x87,
};

// The helper's margin over a command's own time-out: the kernel's time-out ends the command, and
// the answer still has to come back through the pipe.
constexpr std::chrono::seconds kReplyMargin{15};
// Listing, checking, opening and closing read sysfs and open a node: quick, unless the helper
// hangs.
constexpr std::chrono::seconds kQuickReplyTimeout{30};

// Builds one payload: the kind byte first, then each field in the order of the calls.
class Writer {
 public:
  explicit Writer(std::uint8_t kind) { bytes_.push_back(kind); }
  void U8(std::uint8_t value) { bytes_.push_back(value); }
  void U32(std::uint32_t value) {
    // Little-endian: 0x00010203 is written as the bytes 03 02 01 00.
    for (unsigned shift = 0; shift < 32; shift += 8) {
      bytes_.push_back(static_cast<std::uint8_t>(value >> shift));
    }
  }
  // The length goes first, in 2 bytes little-endian. Example: a 300-byte path with bound 255 is
  // written as FF 00 followed by its first 255 bytes. The bounds used (255 and 1024) both fit in 2
  // bytes.
  void Text(std::string_view text, std::size_t bound) {
    text = text.substr(0, bound);
    bytes_.push_back(static_cast<std::uint8_t>(text.size()));
    bytes_.push_back(static_cast<std::uint8_t>(text.size() >> 8));
    bytes_.insert(bytes_.end(), text.begin(), text.end());
  }
  // The callers pass bounds of 16 and 252, so the cut length always fits its single length byte.
  void Short(std::span<const std::uint8_t> bytes, std::size_t bound) {
    bytes = bytes.first(std::min(bytes.size(), bound));
    bytes_.push_back(static_cast<std::uint8_t>(bytes.size()));
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  }
  void Long(std::span<const std::uint8_t> bytes) {
    // Cutting at kDeviceHelperMaxTransfer keeps the 4-byte length at 65536 or less, the same bound
    // Reader::Long enforces.
    bytes = bytes.first(std::min<std::size_t>(bytes.size(), kDeviceHelperMaxTransfer));
    U32(static_cast<std::uint32_t>(bytes.size()));
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  }
  // Moves the bytes out and leaves the writer empty, so each writer yields one message.
  std::vector<std::uint8_t> Take() { return std::move(bytes_); }

 private:
  std::vector<std::uint8_t> bytes_;
};

// Reads fields in order; the first field that runs past the end or its bound fails the reader,
// and every later read yields nothing.
class Reader {
 public:
  // Keeps only a view, so the payload must outlive the reader.
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  bool ok() const { return ok_; }
  // True when every byte was read and nothing failed.
  bool Done() const { return ok_ && at_ == bytes_.size(); }

  // Yields 0 once the reader has failed; the caller learns of the failure only through ok() or
  // Done().
  std::uint8_t U8() {
    const auto taken = Take(1);
    return taken.empty() ? 0 : taken[0];
  }
  std::uint32_t U32() {
    const auto taken = Take(4);
    std::uint32_t value = 0;
    // Assembles little-endian. A failed Take gives an empty span, so the value is 0.
    for (std::size_t i = 0; i < taken.size(); ++i) value |= std::uint32_t{taken[i]} << (8 * i);
    return value;
  }
  std::string Text(std::size_t bound) {
    const auto size_bytes = Take(2);
    if (size_bytes.empty()) return {};
    // Example: the size bytes 05 01 give 261, which exceeds the path bound of 255 and fails the
    // reader.
    const std::size_t size = size_bytes[0] | (std::size_t{size_bytes[1]} << 8);
    const auto taken = Bounded(size, bound);
    return std::string(taken.begin(), taken.end());
  }
  std::vector<std::uint8_t> Short(std::size_t bound) {
    const std::size_t size = U8();
    const auto taken = Bounded(size, bound);
    return {taken.begin(), taken.end()};
  }
  std::vector<std::uint8_t> Long() {
    const std::size_t size = U32();
    const auto taken = Bounded(size, kDeviceHelperMaxTransfer);
    return {taken.begin(), taken.end()};
  }
  // Only 0 and 1 are valid. A byte such as 2 fails the reader and reads as false.
  bool Flag() {
    const std::uint8_t value = U8();
    if (value > 1) ok_ = false;
    return value == 1;
  }

 private:
  // The announced size is checked against the bound before anything is taken, so an oversized
  // length fails even when enough bytes follow.
  std::span<const std::uint8_t> Bounded(std::size_t size, std::size_t bound) {
    if (size > bound) {
      ok_ = false;
      return {};
    }
    return Take(size);
  }
  std::span<const std::uint8_t> Take(std::size_t size) {
    // Comparing the remaining count avoids overflow in at_ + size, since at_ never exceeds
    // bytes_.size(). Once ok_ is false, every later Take fails at this point.
    if (!ok_ || bytes_.size() - at_ < size) {
      ok_ = false;
      return {};
    }
    const auto taken = bytes_.subspan(at_, size);
    at_ += size;
    return taken;
  }

  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

// The inverse of ByteOf; every byte other than 0 and 1 is rejected.
std::optional<OpenMode> ModeFrom(std::uint8_t value) {
  if (value == 0) return OpenMode::kShared;
  if (value == 1) return OpenMode::kExclusive;
  return std::nullopt;
}

std::optional<DataDirection> DirectionFrom(std::uint8_t value) {
  if (value == 0) return DataDirection::kIn;
  if (value == 1) return DataDirection::kOut;
  return std::nullopt;
}

// Writes the only bytes that ModeFrom and DirectionFrom accept.
std::uint8_t ByteOf(OpenMode mode) { return mode == OpenMode::kShared ? 0 : 1; }
std::uint8_t ByteOf(DataDirection direction) { return direction == DataDirection::kIn ? 0 : 1; }

// Returns the message only when the reader consumed every byte without failing; one trailing byte
// makes it nullopt.
template <typename Message>
std::optional<Message> Finished(const Reader& reader, Message message) {
  if (!reader.Done()) return std::nullopt;
  return message;
}

// A command of the bridge conversation: its name and the direction its data moves.
struct ConversationCommand {
  std::string_view name;
  DataDirection direction;
};

// The commands the bridge conversation sends, told apart by the bytes that its CDB builders
// (device/bridge_commands.h) fix. `cdb` holds 10 or 12 bytes.
std::optional<ConversationCommand> ConversationCommandOf(std::span<const std::uint8_t> cdb) {
  using enum DataDirection;
  // Reads cdb[0] unchecked. HelperCommandRefusal calls this only after confirming that the CDB has
  // 10 or 12 bytes.
  switch (cdb[0]) {
    case 0x12:
      return ConversationCommand{"INQUIRY", kIn};
    case 0x03:
      return ConversationCommand{"REQUEST SENSE", kIn};
    case 0x3C:
      return ConversationCommand{"READ BUFFER", kIn};
    case 0x3B:
      return ConversationCommand{"WRITE BUFFER", kOut};
    case 0xE0:
    case 0xFE:
      // 0xE0 and 0xFE count only with the signature bytes that CarriesProbeSignature checks.
      if (!CarriesProbeSignature(cdb)) return std::nullopt;
      return ConversationCommand{"the bridge probe", kIn};
    case 0xB5:
      return ConversationCommand{"the bridge's 0xB5 probe", kIn};
    case 0xFF:
      // 0xFF needs 0x04 in byte 1 and one of the four query codes in byte 2.
      if (cdb[1] != 0x04) return std::nullopt;
      switch (cdb[2]) {
        case kQueryBusyStatus:
        case kQueryFlashId:
        case kQueryFlashType:
        case kQueryChipCode:
          return ConversationCommand{"a bridge query", kIn};
        default:
          return std::nullopt;
      }
    case 0xDF:
      // 0xDF reads cdb[11], so a 10-byte 0xDF is refused. The flash write matches on byte 11
      // alone, while the reads also need 0x10 in byte 1.
      if (cdb.size() < 12) return std::nullopt;
      if (cdb[11] == kTargetFlashWrite)
        return ConversationCommand{"the bridge's flash write", kOut};
      if (cdb[1] != 0x10) return std::nullopt;
      switch (cdb[11]) {
        case kTargetFlashRead:
        case kTargetBridgeMemory:
        case kTargetBridgeWord:
          return ConversationCommand{"a bridge read", kIn};
        default:
          return std::nullopt;
      }
    default:
      return std::nullopt;
  }
}

// Uppercase hex pairs separated by spaces, at most 12 bytes. For example, {0x12, 0x00} gives "12
// 00".
std::string CdbText(std::span<const std::uint8_t> cdb) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (std::size_t i = 0; i < std::min<std::size_t>(cdb.size(), 12); ++i) {
    if (i != 0) text.push_back(' ');
    text.push_back(kDigits[cdb[i] >> 4]);
    text.push_back(kDigits[cdb[i] & 0x0F]);
  }
  return text;
}

}  // namespace

std::vector<std::uint8_t> EncodeHelperRequest(const HelperRequest& request) {
  return std::visit(
      [](const auto& message) {
        using Message = std::decay_t<decltype(message)>;
        if constexpr (std::is_same_v<Message, HelperListRequest>) {
          return Writer(kList).Take();
        } else if constexpr (std::is_same_v<Message, HelperCheckRequest>) {
          Writer writer(kCheck);
          writer.Text(message.path, kDeviceHelperMaxPathLength);
          return writer.Take();
        } else if constexpr (std::is_same_v<Message, HelperOpenRequest>) {
          Writer writer(kOpen);
          writer.Text(message.path, kDeviceHelperMaxPathLength);
          writer.U8(ByteOf(message.mode));
          return writer.Take();
        } else if constexpr (std::is_same_v<Message, HelperSendRequest>) {
          Writer writer(kSend);
          writer.U32(message.handle);
          // The CDB is cut at 16 bytes, the same bound the decoder enforces.
          writer.Short(message.cdb, 16);
          writer.U8(ByteOf(message.direction));
          writer.U32(message.timeout_seconds);
          // The length is written for data-in too, where data is empty. The decoder demands that
          // data match the length only for data-out.
          writer.U32(message.length);
          writer.Long(message.data);
          return writer.Take();
        } else {
          Writer writer(kClose);
          writer.U32(message.handle);
          return writer.Take();
        }
      },
      request);
}

std::vector<std::uint8_t> EncodeHelperReply(const HelperReply& reply) {
  return std::visit(
      [](const auto& message) {
        using Message = std::decay_t<decltype(message)>;
        if constexpr (std::is_same_v<Message, HelperHello>) {
          Writer writer(kHello);
          writer.U32(message.version);
          return writer.Take();
        } else if constexpr (std::is_same_v<Message, HelperPaths>) {
          Writer writer(kPaths);
          // Paths beyond 128 are dropped, so the count fits its byte.
          const std::size_t count = std::min(message.paths.size(), kDeviceHelperMaxPaths);
          writer.U8(static_cast<std::uint8_t>(count));
          for (std::size_t i = 0; i < count; ++i) {
            writer.Text(message.paths[i], kDeviceHelperMaxPathLength);
          }
          return writer.Take();
        } else if constexpr (std::is_same_v<Message, HelperAccess>) {
          Writer writer(kAccess);
          // A presence byte: 1 is followed by the problem's fields, and 0 ends the message.
          writer.U8(message.problem ? 1 : 0);
          if (message.problem) {
            const AccessProblem& problem = *message.problem;
            writer.Text(problem.path, kDeviceHelperMaxPathLength);
            writer.Text(problem.node, kDeviceHelperMaxText);
            writer.Text(problem.missing, kDeviceHelperMaxText);
            writer.Text(problem.remedy, kDeviceHelperMaxText);
            // kBusy is written as 1. Every other kind is written as 0, which the decoder reads
            // back as kNoRights.
            writer.U8(problem.kind == AccessProblemKind::kBusy ? 1 : 0);
            writer.U8(problem.elevation_helps ? 1 : 0);
          }
          return writer.Take();
        } else if constexpr (std::is_same_v<Message, HelperOpened>) {
          Writer writer(kOpened);
          writer.U8(message.ok ? 1 : 0);
          writer.U32(message.handle);
          return writer.Take();
        } else if constexpr (std::is_same_v<Message, HelperOutcome>) {
          Writer writer(kOutcome);
          writer.U8(message.outcome.call_ok ? 1 : 0);
          writer.U32(message.outcome.last_error);
          writer.U8(message.outcome.scsi_status);
          writer.U32(message.outcome.bytes_moved);
          writer.Short(message.outcome.sense, kDeviceHelperMaxSense);
          writer.Long(message.data);
          return writer.Take();
        } else if constexpr (std::is_same_v<Message, HelperClosed>) {
          return Writer(kClosed).Take();
        } else {
          Writer writer(kRefused);
          writer.Text(message.reason, kDeviceHelperMaxText);
          return writer.Take();
        }
      },
      reply);
}

std::optional<HelperRequest> DecodeHelperRequest(std::span<const std::uint8_t> payload) {
  Reader reader(payload);
  // An empty payload fails the reader here and yields 0, which matches no kind and gives nullopt.
  switch (reader.U8()) {
    case kList:
      return Finished<HelperRequest>(reader, HelperListRequest{});
    case kCheck: {
      HelperCheckRequest check{reader.Text(kDeviceHelperMaxPathLength)};
      return Finished<HelperRequest>(reader, std::move(check));
    }
    case kOpen: {
      HelperOpenRequest open;
      open.path = reader.Text(kDeviceHelperMaxPathLength);
      const auto mode = ModeFrom(reader.U8());
      if (!mode) return std::nullopt;
      open.mode = *mode;
      return Finished<HelperRequest>(reader, std::move(open));
    }
    case kSend: {
      HelperSendRequest send;
      send.handle = reader.U32();
      send.cdb = reader.Short(16);
      // The direction is validated only after every later field is read; either way an invalid
      // byte gives nullopt.
      const auto direction = DirectionFrom(reader.U8());
      send.timeout_seconds = reader.U32();
      send.length = reader.U32();
      send.data = reader.Long();
      if (!direction) return std::nullopt;
      send.direction = *direction;
      // Example: kOut with length 512 must carry exactly 512 data bytes, and kIn with length 512
      // must carry none.
      const std::size_t expected = send.direction == DataDirection::kOut ? send.length : 0;
      if (send.data.size() != expected) return std::nullopt;
      return Finished<HelperRequest>(reader, std::move(send));
    }
    case kClose: {
      HelperCloseRequest close{reader.U32()};
      return Finished<HelperRequest>(reader, close);
    }
    default:
      return std::nullopt;
  }
}

std::optional<HelperReply> DecodeHelperReply(std::span<const std::uint8_t> payload) {
  Reader reader(payload);
  switch (reader.U8()) {
    case kHello: {
      HelperHello hello{reader.U32()};
      return Finished<HelperReply>(reader, hello);
    }
    case kPaths: {
      HelperPaths paths;
      // A count above 128 is rejected before any path is read.
      const std::size_t count = reader.U8();
      if (count > kDeviceHelperMaxPaths) return std::nullopt;
      // The loop stops at the first failed text; Finished then rejects the message.
      for (std::size_t i = 0; i < count && reader.ok(); ++i) {
        paths.paths.push_back(reader.Text(kDeviceHelperMaxPathLength));
      }
      return Finished<HelperReply>(reader, std::move(paths));
    }
    case kAccess: {
      HelperAccess access;
      // A 0 flag leaves problem empty. Any fields that follow anyway are left over and fail
      // Finished.
      if (reader.Flag()) {
        AccessProblem problem;
        problem.path = reader.Text(kDeviceHelperMaxPathLength);
        problem.node = reader.Text(kDeviceHelperMaxText);
        problem.missing = reader.Text(kDeviceHelperMaxText);
        problem.remedy = reader.Text(kDeviceHelperMaxText);
        problem.kind = reader.Flag() ? AccessProblemKind::kBusy : AccessProblemKind::kNoRights;
        problem.elevation_helps = reader.Flag();
        access.problem = std::move(problem);
      }
      return Finished<HelperReply>(reader, std::move(access));
    }
    case kOpened: {
      HelperOpened opened;
      opened.ok = reader.Flag();
      opened.handle = reader.U32();
      return Finished<HelperReply>(reader, opened);
    }
    case kOutcome: {
      HelperOutcome outcome;
      outcome.outcome.call_ok = reader.Flag();
      outcome.outcome.last_error = reader.U32();
      outcome.outcome.scsi_status = reader.U8();
      outcome.outcome.bytes_moved = reader.U32();
      outcome.outcome.sense = reader.Short(kDeviceHelperMaxSense);
      outcome.data = reader.Long();
      return Finished<HelperReply>(reader, std::move(outcome));
    }
    case kClosed:
      return Finished<HelperReply>(reader, HelperClosed{});
    case kRefused: {
      HelperRefused refused{reader.Text(kDeviceHelperMaxText)};
      return Finished<HelperReply>(reader, std::move(refused));
    }
    default:
      return std::nullopt;
  }
}

// A 3-byte payload becomes 03 00 00 00 followed by its 3 bytes.
std::vector<std::uint8_t> FrameOf(std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> frame;
  frame.reserve(kDeviceHelperFrameHeaderSize + payload.size());
  const auto size = static_cast<std::uint32_t>(payload.size());
  for (unsigned shift = 0; shift < 32; shift += 8) {
    frame.push_back(static_cast<std::uint8_t>(size >> shift));
  }
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

// Rejects zero and anything above kDeviceHelperMaxPayload (66560). For example, 00 04 01 00
// announces 66560 and is accepted, while 01 04 01 00 announces 66561 and is refused.
std::optional<std::uint32_t> FramePayloadLength(
    std::span<const std::uint8_t, kDeviceHelperFrameHeaderSize> header) {
  std::uint32_t size = 0;
  for (std::size_t i = 0; i < header.size(); ++i) size |= std::uint32_t{header[i]} << (8 * i);
  if (size == 0 || size > kDeviceHelperMaxPayload) return std::nullopt;
  return size;
}

std::optional<std::string> HelperCommandRefusal(std::span<const std::uint8_t> cdb,
                                                DataDirection direction, std::uint32_t length,
                                                std::uint32_t timeout_seconds) {
  // Checking the size first also guarantees that ConversationCommandOf can read bytes 0 to 9, and
  // byte 11 of a 12-byte CDB.
  if (cdb.size() != 10 && cdb.size() != 12) {
    return "a CDB of " + std::to_string(cdb.size()) + " bytes (the bridge's are 10 or 12)";
  }
  const auto command = ConversationCommandOf(cdb);
  if (!command) return "the command " + CdbText(cdb) + ", which is not one the update sends";
  const std::string name(command->name);
  // Example: WRITE BUFFER sent as kIn is refused as "WRITE BUFFER reading data, which it never
  // does".
  if (direction != command->direction) {
    return name + std::string(direction == DataDirection::kIn ? " reading" : " writing") +
           " data, which it never does";
  }
  // 65536 bytes pass; 65537 are refused.
  if (length > kDeviceHelperMaxTransfer) {
    return name + " moving " + std::to_string(length) + " bytes, more than the " +
           std::to_string(kDeviceHelperMaxTransfer) + " of one request";
  }
  // The time-out must match exactly, not just stay within a bound. Reads use kReadTimeoutSeconds,
  // and writes use whatever WriteTimeoutSeconds derives from the CDB.
  const std::uint32_t usual =
      direction == DataDirection::kIn ? kReadTimeoutSeconds : WriteTimeoutSeconds(cdb);
  if (timeout_seconds != usual) {
    return name + " with a time-out of " + std::to_string(timeout_seconds) + " s instead of " +
           std::to_string(usual) + " s";
  }
  return std::nullopt;
}

bool HelperReplyFits(const HelperRequest& request, const HelperReply& reply) {
  // A refusal fits every request.
  if (std::holds_alternative<HelperRefused>(reply)) return true;
  return std::visit(
      [&reply](const auto& message) {
        using Message = std::decay_t<decltype(message)>;
        if constexpr (std::is_same_v<Message, HelperListRequest>) {
          const auto* paths = std::get_if<HelperPaths>(&reply);
          // A listing with an empty path makes the reply unfit.
          return paths != nullptr &&
                 std::none_of(paths->paths.begin(), paths->paths.end(),
                              [](const std::string& path) { return path.empty(); });
        } else if constexpr (std::is_same_v<Message, HelperCheckRequest>) {
          return std::holds_alternative<HelperAccess>(reply);
        } else if constexpr (std::is_same_v<Message, HelperOpenRequest>) {
          const auto* opened = std::get_if<HelperOpened>(&reply);
          // A successful open needs a non-zero handle; a failed open may carry any handle.
          return opened != nullptr && (!opened->ok || opened->handle != 0);
        } else if constexpr (std::is_same_v<Message, HelperSendRequest>) {
          const auto* outcome = std::get_if<HelperOutcome>(&reply);
          // bytes_moved must not exceed the requested length. Data-in must still carry exactly
          // `length` bytes, the whole buffer, whatever bytes_moved says; data-out carries none.
          if (outcome == nullptr || outcome->outcome.bytes_moved > message.length) return false;
          const std::size_t data = message.direction == DataDirection::kIn ? message.length : 0;
          return outcome->data.size() == data;
        } else {
          // The remaining alternative is HelperCloseRequest.
          return std::holds_alternative<HelperClosed>(reply);
        }
      },
      request);
}

std::chrono::milliseconds HelperReplyTimeout(const HelperRequest& request) {
  if (const auto* send = std::get_if<HelperSendRequest>(&request)) {
    // Example: a command with a 20 s time-out is given 35 s, returned as 35000 ms.
    return std::chrono::seconds(send->timeout_seconds) + kReplyMargin;
  }
  return kQuickReplyTimeout;
}

}  // namespace corvane
