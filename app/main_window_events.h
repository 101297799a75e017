#pragma once

// The window's events, without a toolkit: start-up, device notices, the rescan timer and the busy
// animation, the click on the status text, and closing. A front end forwards its platform's events
// here (Win32: WM_DEVICECHANGE, WM_TIMER, the status text's click, WM_CLOSE; Qt: a udev monitor's
// events mapped onto the notice codes below, QTimer expiries, the label's click, closeEvent) and
// carries out what WindowShell and WindowControls ask; it decides nothing of its own.
//
// What the design leaves open is decided here:
//  - The busy animation is a timer of the window's own thread (kAnimationTimer), not a thread of
//    its own. Each frame is loaded on the thread that draws the window, so nothing races the
//    window over the picture, and Stop() kills the timer before the window is destroyed. A thread
//    would show no more: the picture is redrawn only when the window's thread handles its
//    messages, and while that thread waits on a device neither moves.
//  - Only one scan or update runs at a time. A rescan timer expiry inside the pumping of a scan or
//    of an update starts nothing and leaves the timer armed, so the rescan runs at the first
//    expiry after that one has ended; DeviceTable is never rewritten under a running scan or
//    update.
//  - A removal during an update does not clear UpdateBusy (which would rescan between the flash
//    procedure's steps); it is remembered, and exactly one scan runs as soon as the update action
//    has ended. Other notices during an update arm nothing.
//  - Arrival notices are not admitted: every arrival comes with a node-change notice, which starts
//    the 500 ms quiet period. Nothing uses the design's 1500 ms arrival period.
//  - The caption is "Corvane Update Tool" alone; the version is in the executable's version
//    resource and in `corvane-fw --version`, not in the caption.
//  - A close request while a scan or an update runs is carried out when it has ended: the window
//    is never destroyed under a flow that still uses its controls, and closing never stops a
//    firmware download halfway.

#include <cstdint>

#include "app/busy_animation.h"
#include "app/main_window_flow.h"
#include "app/window_controls.h"
#include "app/window_shell.h"

namespace corvane {

// Device notice event codes, as the desktop numbers them in the first parameter of
// WM_DEVICECHANGE. A platform without these messages maps its hot-plug events onto them.
inline constexpr std::uintptr_t kDeviceArrival = 0x8000;         // DBT_DEVICEARRIVAL
inline constexpr std::uintptr_t kDeviceRemoveComplete = 0x8004;  // DBT_DEVICEREMOVECOMPLETE
inline constexpr std::uintptr_t kDeviceNodesChanged = 0x0007;    // DBT_DEVNODES_CHANGED

// The window's timers (WindowShell::SetTimer) and their periods.
inline constexpr std::uintptr_t kRescanTimer = 101;
inline constexpr std::uintptr_t kAnimationTimer = 102;
// A burst of notices from one plugged or pulled device leads to one scan, this long after the
// last of them.
inline constexpr std::uint32_t kRescanQuietPeriodMs = 500;
inline constexpr std::uint32_t kAnimationFramePeriodMs = 500;

class MainWindowEvents {
 public:
  // Every argument must outlive this object; `controls` are the flow's.
  MainWindowEvents(MainWindowFlow& flow, WindowControls& controls, WindowShell& shell);

  // The window's start, once its controls are built and before it is first shown: the
  // application title, the animation's first frame and its timer, the first scan (so the first
  // thing the user sees is its result), the notice registration, the caption, and then showing
  // the window. The front end runs its message loop afterwards.
  void Start();

  // A device notice with the desktop's event code. Removals and node changes (re)start the quiet
  // period of the rescan timer unless an update runs; every other code is ignored.
  void WMDeviceChange(std::uintptr_t event_code);
  // An expiry of a timer that WindowShell::SetTimer armed.
  void WMTimer(std::uintptr_t timer_id);
  // A click on the status text: starts the update while the status text offers it and no scan or
  // update runs.
  void StatusTextClicked();
  // The user asks to close the window (close box, Alt+F4). Destroys it through the shell at once,
  // or, while a scan or an update runs, as soon as that has ended.
  void CloseRequested();
  // Kills the timers and ends the notice registration; after it every event is ignored. Called
  // before the window is destroyed; a front end whose window goes another way calls it first.
  void Stop();

 private:
  void ShowNextAnimationFrame();
  void RunScan();
  // Runs one scan or update, then whatever waited for it: a close, or the rescan after a removal
  // during an update.
  template <typename Operation>
  void RunExclusive(Operation operation);

  MainWindowFlow& flow_;
  WindowControls& controls_;
  WindowShell& shell_;
  BusyAnimation animation_;
  bool operation_running_ = false;
  bool rescan_after_update_ = false;
  bool close_pending_ = false;
  bool stopped_ = false;
};

}  // namespace corvane
