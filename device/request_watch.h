#pragma once

// What the platform and the device said about the last request, kept for a caller that has to
// explain a failure: the bridge routines return only a truth value, but a user (and support) needs
// to know whether the enclosure was gone, refused the command, or moved less than it was asked.
// RequestWatch wraps a transport and keeps that record; the sense data comes from the platform's
// own fetch (SG_IO) or from the REQUEST SENSE that the buffer routines send after a failure.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "device/scsi_transport.h"

namespace corvane {

// The three fields of sense data that tell why a device refused a command.
struct SenseData {
  std::uint8_t key = 0;  // 0x0B ABORTED COMMAND, 0x05 ILLEGAL REQUEST, ...
  std::uint8_t additional_code = 0;
  std::uint8_t additional_qualifier = 0;

  bool operator==(const SenseData&) const = default;
};

// The sense key, code and qualifier of fixed-format (0x70, 0x71) or descriptor-format (0x72, 0x73)
// sense data; nullopt for anything else or for data too short to hold them.
std::optional<SenseData> ParseSense(std::span<const std::uint8_t> sense);

// How one request ended, classified once.
enum class RequestEnd {
  kGood,       // the platform call succeeded and the device answered GOOD
  kNotOpened,  // the device could not be opened: it is gone, or another program holds it
  kPlatform,   // the platform call failed or reported an error: nothing came from the device
  kStatus,     // the device answered with a status other than GOOD (CHECK CONDITION, BUSY, ...)
};

struct RequestReport {
  std::uint8_t operation_code = 0;  // CDB byte 0
  RequestEnd end = RequestEnd::kGood;
  std::uint32_t platform_error = 0;  // the platform's last error (kPlatform; 0 otherwise)
  std::uint8_t scsi_status = 0;      // the device's status byte (kStatus)
  std::uint32_t length = 0;          // the data it was to move
  std::uint32_t moved = 0;           // the data the platform reports as moved
  std::optional<SenseData> sense;    // why the device refused, where it said so

  bool operator==(const RequestReport&) const = default;
};

// The judgement of one request's outcome; `cdb` gives the operation code and `length` the data it
// was to move.
RequestReport ReportOf(std::span<const std::uint8_t> cdb, std::uint32_t length,
                       const ScsiOutcome& outcome);

// Passes every request to the wrapped transport and keeps the report of the last one. A REQUEST
// SENSE that follows a refused request is not a request of its own here: the sense data it
// returns is added to the refused request's report.
class RequestWatch final : public ScsiTransport {
 public:
  // `inner` must outlive the watch and every handle it opens.
  explicit RequestWatch(ScsiTransport& inner) : inner_(inner) {}

  std::unique_ptr<ScsiHandle> Open(std::string_view path, OpenMode mode) override;
  bool ReachesHardware() const override { return inner_.ReachesHardware(); }
  std::optional<std::uint32_t> MaxTransferLength(std::string_view path) override {
    return inner_.MaxTransferLength(path);
  }

  // The last request (or open that failed) since the last Forget; nullopt when there was none. An
  // open that fails right after a failed request leaves that request's report.
  const std::optional<RequestReport>& last() const { return last_; }
  // The count of data-out requests that went to the device: whatever writes, writes through one.
  std::uint32_t writes_sent() const { return writes_sent_; }
  // Starts a new step: last() is nullopt until the next request.
  void Forget() { last_.reset(); }

 private:
  class Handle;
  void Record(std::span<const std::uint8_t> cdb, DataDirection direction, std::uint32_t length,
              const ScsiOutcome& outcome);
  // The answer of a REQUEST SENSE, for the refused request before it.
  void AddSense(std::span<const std::uint8_t> data, const ScsiOutcome& outcome);

  ScsiTransport& inner_;
  std::optional<RequestReport> last_;
  std::uint32_t writes_sent_ = 0;
};

}  // namespace corvane
