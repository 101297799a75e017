/*
 * Sends one command per call to the transport. Each entry point checks that the span size fits 32
 * bits, opens the path in the mode its direction needs, and sends through a temporary aligned
 * buffer sized by TransferLengthFor. It then judges the outcome with Succeeded. Reads use a fixed
 * time-out; writes take theirs from the CDB bytes.
 */
#include "device/pass_through.h"

#include <algorithm>

#include "device/aligned_buffer.h"

namespace corvane {
namespace {

// Bytes past the CDB's end read as zero, so a short CDB can be tested at any index.
std::uint8_t CdbByte(std::span<const std::uint8_t> cdb, std::size_t index) {
  return index < cdb.size() ? cdb[index] : std::uint8_t{0};
}

bool Succeeded(const ScsiOutcome& outcome) {
  return outcome.call_ok && outcome.last_error == 0 && outcome.scsi_status == 0;
}

// Sends one request on an open handle through a fresh zero-filled aligned data buffer; the buffer
// is filled from `source` before sending and copied into `destination` afterwards, whatever the
// outcome. Returns false when the buffer cannot be had (nothing is sent then).
bool SendThroughAlignedBuffer(ScsiHandle& handle, std::span<const std::uint8_t> cdb,
                              DataDirection direction, std::uint32_t length,
                              std::uint32_t timeout_seconds, std::span<const std::uint8_t> source,
                              std::span<std::uint8_t> destination, ScsiOutcome& outcome) {
  const std::uint32_t transfer = TransferLengthFor(length);
  AlignedBuffer buffer;
  // A zero length allocates nothing and sends an empty data span; both copies then move zero
  // bytes.
  if (transfer != 0) {
    buffer = AlignedBuffer(transfer);
    if (!buffer.valid()) return false;
  }
  // With length 1 the transfer is 2. One source byte is copied and the second stays zero, and
  // afterwards only one byte goes back to the destination.
  std::copy_n(source.begin(), std::min<std::size_t>(source.size(), transfer), buffer.data());
  outcome = handle.Send(ScsiRequest{cdb, direction, buffer.span(), timeout_seconds});
  std::copy_n(buffer.data(), std::min<std::size_t>(destination.size(), transfer),
              destination.begin());
  return true;
}

}  // namespace

std::uint32_t WriteTimeoutSeconds(std::span<const std::uint8_t> cdb) {
  const bool long_operation =
      CdbByte(cdb, 2) == 0x13 || (CdbByte(cdb, 11) == 0xFB && CdbByte(cdb, 1) == 3);
  return long_operation ? 100 : 50;
}

std::uint32_t TransferLengthFor(std::uint32_t length) { return length == 1 ? 2 : length; }

bool PassThroughIn(ScsiTransport& transport, std::string_view path,
                   std::span<const std::uint8_t> cdb, std::span<std::uint8_t> destination,
                   std::uint32_t* transfer_length) {
  if (destination.size() > UINT32_MAX) return false;
  auto handle = transport.Open(path, OpenMode::kShared);
  if (!handle) return false;
  ScsiOutcome outcome;
  if (!SendThroughAlignedBuffer(*handle, cdb, DataDirection::kIn,
                                static_cast<std::uint32_t>(destination.size()), kReadTimeoutSeconds,
                                {}, destination, outcome)) {
    return false;
  }
  // Set once the command was sent, even when Succeeded then returns false.
  if (transfer_length != nullptr) *transfer_length = outcome.bytes_moved;
  return Succeeded(outcome);
}

bool PassThroughOut(ScsiTransport& transport, std::string_view path,
                    std::span<const std::uint8_t> cdb, std::span<const std::uint8_t> source,
                    std::uint32_t* transfer_length) {
  if (source.size() > UINT32_MAX) return false;
  auto handle = transport.Open(path, OpenMode::kExclusive);
  if (!handle) return false;
  ScsiOutcome outcome;
  if (!SendThroughAlignedBuffer(*handle, cdb, DataDirection::kOut,
                                static_cast<std::uint32_t>(source.size()), WriteTimeoutSeconds(cdb),
                                source, {}, outcome)) {
    return false;
  }
  handle.reset();  // the exclusive open is given up as soon as the write has ended
  if (transfer_length != nullptr) *transfer_length = outcome.bytes_moved;
  return Succeeded(outcome);
}

bool CanOpenExclusively(ScsiTransport& transport, std::string_view path) {
  // The temporary handle is destroyed at the end of this expression, which closes the device
  // again.
  return transport.Open(path, OpenMode::kExclusive) != nullptr;
}

}  // namespace corvane
