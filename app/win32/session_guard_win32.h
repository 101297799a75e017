#pragma once

// The Win32 window's guard while an update writes (update/interruption_guard.h): the system is
// kept awake (SetThreadExecutionState), a shutdown or logoff is held off (the window names its
// reason with ShutdownBlockReasonCreate and answers WM_QUERYENDSESSION with FALSE), and the
// enclosure's disk is watched through its handle notices, so that "Safely remove" is refused with
// the disk in use (DBT_DEVICEQUERYREMOVE answered BROADCAST_QUERY_DENY). Everything is let go when
// the update has its result. The window asks the guard how to answer those messages; the guard
// decides, the window only forwards.

#include <windows.h>

#include <functional>
#include <optional>
#include <string_view>

#include "update/interruption_guard.h"

namespace corvane::win32 {

// Opens the disk at a device path for its handle notices only: no access rights, shared every
// way, so that it keeps none of the update's exclusive opens out. INVALID_HANDLE_VALUE when the
// path names nothing that can be opened (a simulated bridge).
HANDLE OpenDiskForNotices(std::string_view device_path);

class WindowSessionGuard final : public InterruptionGuard {
 public:
  using DiskOpener = std::function<HANDLE(std::string_view device_path)>;

  // `window` is the top-level window whose messages the guard answers; it must outlive the guard's
  // hold.
  explicit WindowSessionGuard(HWND window, DiskOpener open_disk = OpenDiskForNotices)
      : window_(window), open_disk_(std::move(open_disk)) {}
  ~WindowSessionGuard() override { Release(); }
  WindowSessionGuard(const WindowSessionGuard&) = delete;
  WindowSessionGuard& operator=(const WindowSessionGuard&) = delete;

  // How the next Hold opens the enclosure's disk (tests open a file of their own).
  void set_disk_opener(DiskOpener open_disk) { open_disk_ = std::move(open_disk); }

  void Hold(std::string_view device_path) override;
  void Release() override;

  bool held() const { return held_; }
  // The answer to WM_QUERYENDSESSION: FALSE while an update writes, TRUE otherwise.
  LRESULT AnswerQueryEndSession() const { return held_ ? FALSE : TRUE; }
  // The answer to a WM_DEVICECHANGE that concerns the watched disk's handle: BROADCAST_QUERY_DENY
  // to its query-remove while held. A removal that goes ahead anyway (the cable pulled, a removal
  // forced) closes the handle. nullopt for every other notice: the window handles those itself.
  std::optional<LRESULT> AnswerDeviceChange(WPARAM event, LPARAM data);

 private:
  bool IsWatchedDisk(LPARAM data) const;
  void StopWatchingDisk();

  HWND window_;
  DiskOpener open_disk_;
  bool held_ = false;
  HANDLE disk_ = INVALID_HANDLE_VALUE;
  HDEVNOTIFY disk_notices_ = nullptr;
};

}  // namespace corvane::win32
