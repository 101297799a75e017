// Windows pass-through: IOCTL_SCSI_PASS_THROUGH_DIRECT on the device path, the data moving
// straight between the device and the caller's (aligned) buffer.

#include "device/scsi_transport_win32.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <string>

#include "device/aligned_buffer.h"

namespace corvane::win32 {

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
  // A driver that claims more than it was given must not lead anyone to read past the buffer.
  outcome.bytes_moved = static_cast<std::uint32_t>(
      std::min<std::size_t>(static_cast<std::size_t>(record.DataTransferLength), data_length));
  return outcome;
}

namespace {

class Win32Handle final : public ScsiHandle {
 public:
  explicit Win32Handle(HANDLE handle) : handle_(handle) {}
  ~Win32Handle() override { ::CloseHandle(handle_); }
  Win32Handle(const Win32Handle&) = delete;
  Win32Handle& operator=(const Win32Handle&) = delete;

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

    DWORD returned = 0;
    // A stale error from an earlier call on this thread must not be taken for this request's.
    ::SetLastError(0);
    const BOOL call_ok =
        ::DeviceIoControl(handle_, IOCTL_SCSI_PASS_THROUGH_DIRECT, record, sizeof(*record), record,
                          sizeof(*record), &returned, nullptr);
    const DWORD last_error = ::GetLastError();
    return OutcomeOf(call_ok != FALSE, last_error, *record, request.data.size());
  }

 private:
  HANDLE handle_;
};

class Win32Transport final : public ScsiTransport {
 public:
  std::unique_ptr<ScsiHandle> Open(std::string_view path, OpenMode mode) override {
    // The path goes to the platform as a C string: an embedded zero would silently name another
    // device.
    if (path.empty() || path.find('\0') != std::string_view::npos) return nullptr;
    const std::string name(path);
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
    HANDLE handle =
        ::CreateFileA(name.c_str(), access, share, nullptr, disposition, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    return std::make_unique<Win32Handle>(handle);
  }
};

}  // namespace
}  // namespace corvane::win32

namespace corvane {

std::unique_ptr<ScsiTransport> MakeOsTransport() {
  return std::make_unique<win32::Win32Transport>();
}

}  // namespace corvane
