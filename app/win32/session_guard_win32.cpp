#include "app/win32/session_guard_win32.h"

#include <dbt.h>

#include <string>

#include "app/win32/utf16_win32.h"
#include "app/window_texts.h"

namespace corvane::win32 {

HANDLE OpenDiskForNotices(std::string_view device_path) {
  // No access rights: an open without read or write access takes no part in the sharing check, so
  // the update's exclusive opens of the same disk still succeed.
  return ::CreateFileW(Utf16(device_path).c_str(), 0,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
}

void WindowSessionGuard::Hold(std::string_view device_path) {
  if (held_) return;
  held_ = true;
  ::SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
  ::ShutdownBlockReasonCreate(window_, Utf16(kShutdownBlockReasonText).c_str());

  disk_ = open_disk_ ? open_disk_(device_path) : INVALID_HANDLE_VALUE;
  if (disk_ == INVALID_HANDLE_VALUE) return;
  DEV_BROADCAST_HANDLE filter{};
  filter.dbch_size = sizeof filter;
  filter.dbch_devicetype = DBT_DEVTYP_HANDLE;
  filter.dbch_handle = disk_;
  // Without the registration no query reaches the window; the open handle alone would still make
  // "Safely remove" fail, only without the window's say.
  disk_notices_ = ::RegisterDeviceNotificationW(window_, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
}

void WindowSessionGuard::Release() {
  if (!held_) return;
  held_ = false;
  StopWatchingDisk();
  ::ShutdownBlockReasonDestroy(window_);
  ::SetThreadExecutionState(ES_CONTINUOUS);
}

void WindowSessionGuard::StopWatchingDisk() {
  if (disk_notices_ != nullptr) ::UnregisterDeviceNotification(disk_notices_);
  disk_notices_ = nullptr;
  if (disk_ != INVALID_HANDLE_VALUE) ::CloseHandle(disk_);
  disk_ = INVALID_HANDLE_VALUE;
}

bool WindowSessionGuard::IsWatchedDisk(LPARAM data) const {
  const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(data);
  if (disk_ == INVALID_HANDLE_VALUE || header == nullptr ||
      header->dbch_devicetype != DBT_DEVTYP_HANDLE) {
    return false;
  }
  return reinterpret_cast<const DEV_BROADCAST_HANDLE*>(data)->dbch_handle == disk_;
}

std::optional<LRESULT> WindowSessionGuard::AnswerDeviceChange(WPARAM event, LPARAM data) {
  if (!IsWatchedDisk(data)) return std::nullopt;
  switch (event) {
    case DBT_DEVICEQUERYREMOVE:
      return held_ ? BROADCAST_QUERY_DENY : TRUE;
    case DBT_DEVICEREMOVEPENDING:
    case DBT_DEVICEREMOVECOMPLETE:
      // The disk goes whatever the window says: its handle must not keep it.
      StopWatchingDisk();
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

}  // namespace corvane::win32
