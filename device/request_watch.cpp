/*
 * Wraps a transport so that every handle it opens reports each sent request back to the watch.
 * Record turns an outcome into a RequestReport through ReportOf and ParseSense. A REQUEST SENSE
 * that follows a failure leaves the failed report in place, and AddSense fills in that report's
 * sense from the command's buffer. Failed opens also leave a report.
 */
#include "device/request_watch.h"

#include <algorithm>

namespace corvane {
namespace {

constexpr std::uint8_t kRequestSenseOperation = 0x03;

}  // namespace

std::optional<SenseData> ParseSense(std::span<const std::uint8_t> sense) {
  if (sense.empty()) return std::nullopt;
  // Bit 7 is the valid flag. It is masked off, so a first byte of 0xF0 reads as fixed format 0x70.
  const std::uint8_t response_code = sense[0] & 0x7F;
  if ((response_code == 0x70 || response_code == 0x71) && sense.size() >= 14) {
    // In fixed format the key is the low nibble of byte 2, and the code and qualifier are bytes 12
    // and 13, hence the 14-byte minimum.
    return SenseData{static_cast<std::uint8_t>(sense[2] & 0x0F), sense[12], sense[13]};
  }
  if ((response_code == 0x72 || response_code == 0x73) && sense.size() >= 4) {
    return SenseData{static_cast<std::uint8_t>(sense[1] & 0x0F), sense[2], sense[3]};
  }
  return std::nullopt;
}

RequestReport ReportOf(std::span<const std::uint8_t> cdb, std::uint32_t length,
                       const ScsiOutcome& outcome) {
  RequestReport report;
  report.operation_code = cdb.empty() ? 0 : cdb[0];
  report.length = length;
  report.moved = outcome.bytes_moved;
  // A failed call outranks the status byte: call_ok false with status 2 gives kPlatform, not
  // kStatus.
  if (!outcome.call_ok || outcome.last_error != 0) {
    report.end = RequestEnd::kPlatform;
    report.platform_error = outcome.last_error;
  } else if (outcome.scsi_status != 0) {
    report.end = RequestEnd::kStatus;
    report.scsi_status = outcome.scsi_status;
  }
  if (report.end != RequestEnd::kGood) report.sense = ParseSense(outcome.sense);
  return report;
}

class RequestWatch::Handle final : public ScsiHandle {
 public:
  Handle(RequestWatch& watch, std::unique_ptr<ScsiHandle> inner)
      : watch_(watch), inner_(std::move(inner)) {}

  ScsiOutcome Send(const ScsiRequest& request) override {
    const ScsiOutcome outcome = inner_->Send(request);
    // Recorded before AddSense. A REQUEST SENSE after a refusal therefore leaves the earlier
    // report in place, and its data can then be added to that report.
    watch_.Record(request.cdb, request.direction, static_cast<std::uint32_t>(request.data.size()),
                  outcome);
    // The REQUEST SENSE data lands in the request's buffer.
    if (!request.cdb.empty() && request.cdb[0] == kRequestSenseOperation) {
      watch_.AddSense(request.data, outcome);
    }
    return outcome;
  }

 private:
  RequestWatch& watch_;
  std::unique_ptr<ScsiHandle> inner_;
};

std::unique_ptr<ScsiHandle> RequestWatch::Open(std::string_view path, OpenMode mode) {
  std::unique_ptr<ScsiHandle> inner = inner_.Open(path, mode);
  if (!inner) {
    // A device that went away in the middle of a request fails the REQUEST SENSE after it too;
    // the request that failed is the one to report.
    if (!last_ || last_->end == RequestEnd::kGood) {
      RequestReport report;
      report.end = RequestEnd::kNotOpened;
      last_ = report;
    }
    return nullptr;
  }
  return std::make_unique<Handle>(*this, std::move(inner));
}

void RequestWatch::Record(std::span<const std::uint8_t> cdb, DataDirection direction,
                          std::uint32_t length, const ScsiOutcome& outcome) {
  // Counted ahead of the check below, whatever the command turns out to be.
  if (direction == DataDirection::kOut) ++writes_sent_;
  if (!cdb.empty() && cdb[0] == kRequestSenseOperation && last_ &&
      last_->end != RequestEnd::kGood) {
    return;
  }
  last_ = ReportOf(cdb, length, outcome);
}

void RequestWatch::AddSense(std::span<const std::uint8_t> data, const ScsiOutcome& outcome) {
  // Only a status refusal that has no sense yet takes it. Sense the platform already fetched, as
  // SG_IO does, is not replaced.
  if (!last_ || last_->end != RequestEnd::kStatus || last_->sense) return;
  if (!outcome.call_ok || outcome.last_error != 0 || outcome.scsi_status != 0) return;
  // Parses only the bytes the device reports as moved, clamped to the buffer's size.
  const std::size_t moved = std::min<std::size_t>(outcome.bytes_moved, data.size());
  last_->sense = ParseSense(data.first(moved));
}

}  // namespace corvane
