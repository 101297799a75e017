#pragma once

// How the Linux transport reads the result fields of an SG_IO request: a pure rule, so that the
// kernel's ways of reporting a device's answer can be tested without a device.

#include <cstdint>
#include <span>

#include "device/scsi_transport.h"

namespace corvane {

// The fields of a completed SG_IO request that decide its outcome.
struct SgIoResult {
  bool ioctl_ok = false;    // the ioctl itself returned 0
  int ioctl_errno = 0;      // errno when it did not
  std::uint8_t status = 0;  // the device's SCSI status
  std::uint16_t host_status = 0;
  std::uint16_t driver_status = 0;
  int resid = 0;  // what the kernel says was not moved
  std::uint32_t transfer_length = 0;
  std::span<const std::uint8_t> sense;  // the sense buffer as far as the kernel wrote it
};

// The kernel's driver status when it fetched sense data for the device (a CHECK CONDITION): the
// device answered, so the request is not a transport failure.
inline constexpr std::uint16_t kDriverSense = 0x08;

// A request completes as a SCSI command unless the host adapter reports a failure or the driver
// status (its low four bits; the upper ones are suggestions) names anything but success or sense
// data. A completed request keeps the device's status, the bytes it moved and the sense data; a
// failed one reports EIO (or the ioctl's own errno) and nothing moved.
ScsiOutcome OutcomeOfSgIo(const SgIoResult& result);

}  // namespace corvane
