#pragma once

// Storage I/O controls on Windows: the one way this program calls DeviceIoControl, the query-only
// open, and the two storage property queries that are asked before a bridge is sent anything: the
// bus a disk is attached by (discovery probes only USB and IEEE 1394 disks) and the most data its
// adapter takes in one request (the transport's limit). Only Windows files include this header.

#ifndef NOMINMAX
#define NOMINMAX  // std::min and std::max, not the platform's macros
#endif
#include <windows.h>
// <windows.h> must come first: the I/O control header uses its types.
#include <winioctl.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "device/discovery_os.h"

namespace corvane::win32 {

// A handle that is closed when it goes out of scope.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
  ~UniqueHandle() {
    if (valid()) ::CloseHandle(handle_);
  }
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.handle_) {
    other.handle_ = INVALID_HANDLE_VALUE;
  }
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) {
      if (valid()) ::CloseHandle(handle_);
      handle_ = other.handle_;
      other.handle_ = INVALID_HANDLE_VALUE;
    }
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;

  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

struct IoControlResult {
  bool ok = false;     // DeviceIoControl reported success
  DWORD error = 0;     // the thread's last error right after the call (0 when the call set none)
  DWORD returned = 0;  // the byte count the driver reports for the output buffer
};

// Calls DeviceIoControl synchronously. The thread's last error is cleared first: a driver that
// succeeds does not always clear it, and a stale code from an earlier call on this thread would
// read as this call's failure.
IoControlResult CallIoControl(HANDLE handle, DWORD code, void* input, DWORD input_size,
                              void* output, DWORD output_size);

// Opens a disk or volume path for queries: no access rights, so it needs no administrator rights
// and neither waits for nor keeps out anyone else (Windows checks and records sharing only for
// opens that ask to read, write or delete). An invalid handle when the path cannot be opened.
UniqueHandle OpenForQuery(std::string_view path);

// The bus in a STORAGE_DEVICE_DESCRIPTOR answer of which the driver reported `returned` bytes.
// Only bytes that were both reported and fit `answer` are read: an answer that does not reach the
// bus type, or a descriptor whose own size ends before it, reports no bus, which is kOther.
StorageBus BusFromDeviceDescriptor(std::span<const std::uint8_t> answer, DWORD returned);

// MaximumTransferLength from a STORAGE_ADAPTER_DESCRIPTOR answer, read within the same bounds;
// nullopt when the answer does not reach it, or reports 0, which limits nothing that a device
// could answer.
std::optional<std::uint32_t> MaxTransferFromAdapterDescriptor(std::span<const std::uint8_t> answer,
                                                              DWORD returned);

// The bus of the disk at `path` (StorageDeviceProperty); kOther when it cannot be asked.
StorageBus QueryStorageBus(std::string_view path);

// The largest transfer that the adapter behind `path` takes in one request
// (StorageAdapterProperty); nullopt when the platform does not say.
std::optional<std::uint32_t> QueryMaxTransferLength(std::string_view path);

}  // namespace corvane::win32
