#pragma once

// The window's set-up, the same for the product and the demo: the Qt window at the screen's
// layout scale, the flow over the given devices with its rights check and its copies of
// configuration blocks, and the event rules that tie them together. Start() runs the start-up
// (first scan, notices, caption, showing the window); the caller then runs the event loop.

#include <filesystem>

#include "app/configuration_backup_file.h"
#include "app/main_window_events.h"
#include "app/main_window_flow.h"
#include "app/qt/qt_window.h"
#include "app/stop_signals.h"
#include "app/update_history.h"

namespace corvane {

struct WindowDevices {
  ScsiTransport& transport;
  DiscoveryOs& os;
  Clock& clock;
  // Asked when a scan finds no device (may be null: no rights are checked).
  PassThroughAccess* access;
  QtWindow::MonitorFactory make_monitor;
  // Where updates keep a KTB716's configuration block, the update history and the reports
  // (UserStateFolder()).
  std::filesystem::path backup_folder;
  FirmwareUpdater update_firmware;
  // Asked before an update starts (may be null: every update starts).
  PowerSource* power = nullptr;
  // Held while an update writes: sleep, shutdown and the lid switch held off (may be null). The
  // session holds the terminal's signals for the same span itself (app/stop_signals.h).
  InterruptionGuard* interruption_guard = nullptr;
};

class WindowSession {
 public:
  // Every reference in `devices` must outlive the session; a QApplication must exist.
  explicit WindowSession(WindowDevices devices);
  ~WindowSession();

  void Start() { events_.Start(); }

  QtWindow& window() { return window_; }
  MainWindowFlow& flow() { return flow_; }
  MainWindowEvents& events() { return events_; }
  const StopSignalGuard& stop_signals() const { return stop_signals_; }

 private:
  // A signal that asks the program to end during an update closes the window once the update has
  // its result (the close waits for the update's end).
  StopSignalGuard stop_signals_{"corvane-update"};
  InterruptionGuards guards_;
  QtWindow window_;
  FileConfigurationBackup backup_;
  FileUpdateHistory history_;
  MainWindowFlow flow_;
  MainWindowEvents events_;
};

}  // namespace corvane
