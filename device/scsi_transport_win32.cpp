// Windows pass-through: IOCTL_SCSI_PASS_THROUGH_DIRECT on the device path, the data moving
// straight between the device and the caller's (aligned) buffer.

#include "device/scsi_transport_win32.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "device/aligned_buffer.h"
#include "device/storage_io_win32.h"

namespace corvane::win32 {

// The x64 layout of the pass-through record that the port driver reads: 56 bytes, the data
// pointer 8 bytes wide at offset 24 (a 32-bit program's record is 44 bytes). The sense offset and
// the request block are sized from it.
static_assert(sizeof(void*) == 8, "the Windows build is x64 only");
static_assert(sizeof(SCSI_PASS_THROUGH_DIRECT) == 56);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, DataIn) == 8);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, DataTransferLength) == 12);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, TimeOutValue) == 16);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, DataBuffer) == 24);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, SenseInfoOffset) == 32);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, Cdb) == 36);
static_assert(IOCTL_SCSI_PASS_THROUGH_DIRECT == 0x4D014);

std::optional<SCSI_PASS_THROUGH_DIRECT> BuildPassThroughRecord(const ScsiRequest& request) {
  SCSI_PASS_THROUGH_DIRECT record{};
  if (request.cdb.empty() || request.cdb.size() > sizeof(record.Cdb)) return std::nullopt;
  if (request.data.size() > UINT32_MAX) return std::nullopt;

  record.Length = static_cast<USHORT>(sizeof(record));
  // The address the bridge has always been sent; the handle already names the device.
  record.PathId = 0;
  record.TargetId = 1;
  record.Lun = 0;
  record.CdbLength = static_cast<UCHAR>(request.cdb.size());
  // No sense data is collected here: a command that needs it cleared sends REQUEST SENSE itself.
  record.SenseInfoLength = 0;
  record.SenseInfoOffset = static_cast<ULONG>(sizeof(record));
  record.DataIn = static_cast<UCHAR>(request.direction == DataDirection::kIn ? SCSI_IOCTL_DATA_IN
                                                                             : SCSI_IOCTL_DATA_OUT);
  record.DataTransferLength = static_cast<ULONG>(request.data.size());
  record.TimeOutValue = static_cast<ULONG>(request.timeout_seconds);
  record.DataBuffer = request.data.empty() ? nullptr : request.data.data();
  std::copy(request.cdb.begin(), request.cdb.end(), record.Cdb);
  return record;
}

ScsiOutcome OutcomeOf(bool call_ok, DWORD last_error, const SCSI_PASS_THROUGH_DIRECT& record,
                      std::size_t data_length) {
  ScsiOutcome outcome;
  outcome.call_ok = call_ok;
  outcome.last_error = static_cast<std::uint32_t>(last_error);
  outcome.scsi_status = static_cast<std::uint8_t>(record.ScsiStatus);
  // A failed call leaves the record as it was sent, its transfer length the one asked for.
  if (!call_ok) return outcome;
  // A driver that claims more than it was given must not lead anyone to read past the buffer.
  outcome.bytes_moved = static_cast<std::uint32_t>(
      std::min<std::size_t>(static_cast<std::size_t>(record.DataTransferLength), data_length));
  return outcome;
}

namespace {

class Win32Handle final : public ScsiHandle {
 public:
  explicit Win32Handle(UniqueHandle handle) : handle_(std::move(handle)) {}

  ScsiOutcome Send(const ScsiRequest& request) override {
    ScsiOutcome refused;
    refused.last_error = ERROR_INVALID_PARAMETER;
    const auto built = BuildPassThroughRecord(request);
    if (!built) return refused;

    AlignedBuffer block(sizeof(SCSI_PASS_THROUGH_DIRECT) + kRequestBlockRoom);
    if (!block.valid()) {
      refused.last_error = ERROR_NOT_ENOUGH_MEMORY;
      return refused;
    }
    auto* record = new (block.data()) SCSI_PASS_THROUGH_DIRECT(*built);
    const IoControlResult result = CallIoControl(handle_.get(), IOCTL_SCSI_PASS_THROUGH_DIRECT,
                                                 record, sizeof(*record), record, sizeof(*record));
    return OutcomeOf(result.ok, result.error, *record, request.data.size());
  }

 private:
  UniqueHandle handle_;
};

// One CreateFileA of a device path; `error` receives the platform's error when it fails.
UniqueHandle OpenDevice(const std::string& name, OpenMode mode, DWORD& error) {
  // Both rights even for data-in commands: the pass-through control code itself demands read
  // and write access of the handle it is sent on.
  const DWORD access = GENERIC_READ | GENERIC_WRITE;
  // Reads let the file system and other tools keep the disk open; a write takes the device for
  // itself so that no other program's command lands in the middle of a firmware download.
  const DWORD share = mode == OpenMode::kShared ? FILE_SHARE_READ | FILE_SHARE_WRITE : 0;
  // A device path names something that exists or nothing at all; never create a file.
  const DWORD disposition = OPEN_EXISTING;
  // No overlapped I/O: each request blocks the calling thread until the device answers or the
  // driver's time-out ends it.
  const DWORD flags = 0;
  UniqueHandle handle(
      ::CreateFileA(name.c_str(), access, share, nullptr, disposition, flags, nullptr));
  error = handle.valid() ? 0 : ::GetLastError();
  return handle;
}

class Win32Transport final : public ScsiTransport {
 public:
  explicit Win32Transport(Clock& clock) : clock_(clock) {}
  // Waits for real.
  Win32Transport() : owned_clock_(std::make_unique<SystemClock>()), clock_(*owned_clock_) {}

  std::unique_ptr<ScsiHandle> Open(std::string_view path, OpenMode mode) override {
    // The path goes to the platform as a C string: an embedded zero would silently name another
    // device.
    if (path.empty() || path.find('\0') != std::string_view::npos) return nullptr;
    const std::string name(path);
    DWORD error = 0;
    UniqueHandle handle = OpenDevice(name, mode, error);
    std::uint32_t waited_ms = 0;
    while (!handle.valid() && mode == OpenMode::kExclusive && error == ERROR_SHARING_VIOLATION &&
           waited_ms < kSharingRetryLimitMs) {
      clock_.SleepMs(kSharingRetryIntervalMs);
      waited_ms += kSharingRetryIntervalMs;
      handle = OpenDevice(name, mode, error);
    }
    if (!handle.valid()) return nullptr;
    return std::make_unique<Win32Handle>(std::move(handle));
  }

  std::optional<std::uint32_t> MaxTransferLength(std::string_view path) override {
    return QueryMaxTransferLength(path);
  }

 private:
  std::unique_ptr<Clock> owned_clock_;
  Clock& clock_;
};

}  // namespace

std::unique_ptr<ScsiTransport> MakeWin32Transport(Clock& clock) {
  return std::make_unique<Win32Transport>(clock);
}

}  // namespace corvane::win32

namespace corvane {

std::unique_ptr<ScsiTransport> MakeOsTransport() {
  return std::make_unique<win32::Win32Transport>();
}

}  // namespace corvane
