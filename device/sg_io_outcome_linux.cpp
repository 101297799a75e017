#include "device/sg_io_outcome_linux.h"

#include <cerrno>

namespace corvane {

ScsiOutcome OutcomeOfSgIo(const SgIoResult& result) {
  ScsiOutcome outcome;
  if (!result.ioctl_ok) {
    outcome.last_error = static_cast<std::uint32_t>(result.ioctl_errno);
    return outcome;
  }
  const unsigned driver = result.driver_status & 0x0F;
  if (result.host_status != 0 || (driver != 0 && driver != kDriverSense)) {
    // The request never completed as a SCSI command: a transport failure, not a device answer.
    outcome.last_error = EIO;
    return outcome;
  }
  outcome.call_ok = true;
  outcome.scsi_status = result.status;
  const auto resid = static_cast<std::uint32_t>(result.resid < 0 ? 0 : result.resid);
  outcome.bytes_moved = resid > result.transfer_length ? 0 : result.transfer_length - resid;
  outcome.sense.assign(result.sense.begin(), result.sense.end());
  return outcome;
}

}  // namespace corvane
