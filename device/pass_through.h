#pragma once

// The one place where a SCSI command leaves the program. Each request is self-contained: it opens
// the device path, sends one command, collects the result and closes the device again; nothing is
// kept or retried between requests.

#include <cstdint>
#include <span>
#include <string_view>

#include "device/scsi_transport.h"

namespace corvane {

// The time-out of a data-in request, in seconds.
inline constexpr std::uint32_t kReadTimeoutSeconds = 10;

// The time-out of a data-out request: 100 s for the long flash operations (CDB byte 2 = 0x13, or
// byte 11 = 0xFB with byte 1 = 3), 50 s otherwise. Bytes behind the CDB's length count as zero, so
// a 10-byte CDB can only reach 100 s through byte 2.
std::uint32_t WriteTimeoutSeconds(std::span<const std::uint8_t> cdb);

// The length asked of the platform: a length of 1 is sent as 2 (some bridges refuse odd one-byte
// transfers); the caller still receives or sends exactly its own length.
std::uint32_t TransferLengthFor(std::uint32_t length);

// Sends a data-in command with a shared open. On return `destination` holds destination.size()
// bytes from the data buffer, zeros where the device delivered nothing, also when the request
// failed. `transfer_length` (optional) receives the platform's transfer length. Success means: the
// platform call succeeded, its last error is 0 and the SCSI status is 0. An unopenable path returns
// false and touches neither `destination` nor `transfer_length`.
bool PassThroughIn(ScsiTransport& transport, std::string_view path,
                   std::span<const std::uint8_t> cdb, std::span<std::uint8_t> destination,
                   std::uint32_t* transfer_length = nullptr);

// Sends a data-out command with an exclusive open, carrying `source` (may be empty: no data). The
// same success test and open-failure rule as PassThroughIn; nothing is copied back.
bool PassThroughOut(ScsiTransport& transport, std::string_view path,
                    std::span<const std::uint8_t> cdb, std::span<const std::uint8_t> source,
                    std::uint32_t* transfer_length = nullptr);

// Opens `path` exclusively, as every data-out command does, and gives it up again at once; nothing
// is sent. False when the open is refused: another program holds the device, or it is gone.
bool CanOpenExclusively(ScsiTransport& transport, std::string_view path);

}  // namespace corvane
