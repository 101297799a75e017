#pragma once

// What the window's event rules (app/main_window_events.h) ask of the window itself, beside the
// controls that the flow uses (app/window_controls.h): its titles, its device notices, its timers,
// and showing and destroying it. The Win32 window and the Qt window implement it; neither decides
// anything here, they only carry out.

#include <cstdint>
#include <string_view>

namespace corvane {

class WindowShell {
 public:
  virtual ~WindowShell() = default;

  // The application's name in the taskbar (kApplicationTitle).
  virtual void SetApplicationTitle(std::string_view title) = 0;
  // The window's caption (kWindowCaption).
  virtual void SetCaption(std::string_view caption) = 0;

  // Asks the desktop to tell this window of USB devices that come and go. A failure is not
  // reported: the window then rescans only on the node-change notices that reach it unasked.
  virtual void RegisterDeviceNotices() = 0;
  // Ends that registration; nothing when there is none.
  virtual void UnregisterDeviceNotices() = 0;

  // Arms timer `id` with a period of `period_ms`, on the window's thread; arming a timer that is
  // armed starts its period again. Each expiry comes back as MainWindowEvents::WMTimer(id), on
  // the window's thread, whenever it handles its messages (also inside PumpMessages); expiries
  // that pass while it does not are delivered once.
  virtual void SetTimer(std::uintptr_t id, std::uint32_t period_ms) = 0;
  // Disarms timer `id`; nothing when it is not armed. No expiry of it is delivered afterwards.
  virtual void KillTimer(std::uintptr_t id) = 0;

  // Shows the window for the first time, centred on the desktop.
  virtual void ShowWindow() = 0;
  // Destroys the window and ends the message loop. MainWindowEvents calls it only after it has
  // stopped its timers and notices, and never while a scan or an update runs.
  virtual void DestroyWindow() = 0;
};

}  // namespace corvane
