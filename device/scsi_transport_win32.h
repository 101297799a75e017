#pragma once

// The Windows side of the pass-through transport. Only Windows files include this header: it
// brings in the platform's own request record.

#ifndef NOMINMAX
#define NOMINMAX  // std::min and std::max, not the platform's macros
#endif
#include <windows.h>
// <windows.h> must come first: the pass-through header uses its types.
#include <ntddscsi.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "device/clock.h"
#include "device/scsi_transport.h"

namespace corvane::win32 {

// An exclusive open that meets a sharing violation is tried again every kSharingRetryIntervalMs
// until kSharingRetryLimitMs have been waited; only then does it fail, and with it the request.
// A disk-health monitor or backup agent holds the disk for a moment at a time, and one refused
// WRITE BUFFER piece would end the download.
inline constexpr std::uint32_t kSharingRetryIntervalMs = 100;
inline constexpr std::uint32_t kSharingRetryLimitMs = 2000;

// The Windows transport; `clock` paces the retries of an exclusive open and must outlive the
// transport. MakeOsTransport() gives one that waits for real.
std::unique_ptr<ScsiTransport> MakeWin32Transport(Clock& clock);

// The room left behind the request record in the request block. No sense data is asked for, but
// the sense offset must point somewhere the driver may write without touching foreign memory.
inline constexpr std::size_t kRequestBlockRoom = 1024;

// The pass-through record for one request, the sense offset right behind the record. Nothing when
// the request cannot be described by the record: a CDB that is empty or longer than the record's
// CDB field, or data longer than a 32-bit transfer length.
std::optional<SCSI_PASS_THROUGH_DIRECT> BuildPassThroughRecord(const ScsiRequest& request);

// What the platform said, from the result of DeviceIoControl, the error read right after it and
// the record as the driver left it. The moved byte count never exceeds `data_length`, the size of
// the buffer that was handed to the driver, whatever the driver claims, and is 0 when the call
// itself failed: the record then holds what was asked, not what moved.
ScsiOutcome OutcomeOf(bool call_ok, DWORD last_error, const SCSI_PASS_THROUGH_DIRECT& record,
                      std::size_t data_length);

}  // namespace corvane::win32
