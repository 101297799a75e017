#pragma once

// The one interface behind which the operating system moves SCSI commands to a device. It only
// moves bytes: building CDBs, choosing time-outs and judging results is the portable code's job
// (device/pass_through.h). Implementations: one per OS (scsi_transport_linux.cpp,
// scsi_transport_win32.cpp), the simulated bridge (sim/), and decorators such as the trace
// recorder.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace corvane {

enum class OpenMode {
  kShared,     // other readers and writers may keep the device open (every data-in command)
  kExclusive,  // nobody else may use the device while one write command runs
};

enum class DataDirection { kIn, kOut };

// One SCSI command as it leaves the program.
struct ScsiRequest {
  std::span<const std::uint8_t> cdb;  // 10 or 12 bytes
  DataDirection direction = DataDirection::kIn;
  // The transfer buffer, exactly transfer-length bytes long; empty when no data moves. For kIn the
  // device writes into it, for kOut it is read.
  std::span<std::uint8_t> data;
  std::uint32_t timeout_seconds = 10;
};

// What the platform said about one request. Success is judged by the caller from all three of
// call_ok, last_error and scsi_status.
struct ScsiOutcome {
  bool call_ok = false;           // the platform call itself succeeded
  std::uint32_t last_error = 0;   // the platform's error code read right after the call
  std::uint8_t scsi_status = 0;   // the device's SCSI status byte (0 = GOOD, 2 = CHECK CONDITION)
  std::uint32_t bytes_moved = 0;  // the transfer length the platform reports as moved
  // Sense data that the platform fetched by itself with a CHECK CONDITION (Linux's SG_IO does;
  // the Windows request asks for none); empty when there was none. The device's answer to a later
  // REQUEST SENSE is then empty, so this is the only record of why the device refused.
  std::vector<std::uint8_t> sense{};
};

// An open device. Destroying it closes the device.
class ScsiHandle {
 public:
  virtual ~ScsiHandle() = default;
  // Sends one request and waits for it to end or time out. Never throws.
  virtual ScsiOutcome Send(const ScsiRequest& request) = 0;
};

class ScsiTransport {
 public:
  virtual ~ScsiTransport() = default;
  // Opens a device path for one request; nullptr when it cannot be opened (nothing is sent then).
  virtual std::unique_ptr<ScsiHandle> Open(std::string_view path, OpenMode mode) = 0;
  // False for a transport that answers from a model or a recording and reaches no device at all,
  // whatever the path: firmware sent there lands nowhere. The default: true. A decorator answers
  // as the transport it wraps.
  virtual bool ReachesHardware() const { return true; }
  // The most data that one request to `path` may carry, where the platform reports a limit: a
  // request beyond it is refused by the platform, not split. The default, nullopt, knows no limit
  // (Linux, simulated bridges, replayed traces); decorators pass the question on.
  virtual std::optional<std::uint32_t> MaxTransferLength(std::string_view /*path*/) {
    return std::nullopt;
  }
};

// The operating system's transport, built from scsi_transport_<os>.cpp.
std::unique_ptr<ScsiTransport> MakeOsTransport();

}  // namespace corvane
