#pragma once

// Shows in the window why its device helper does not run: once at start-up, after the first
// scan has shown its result (which names a missing right where there is one), and once when a
// running helper is lost, as soon as the window handles its events again. Never a silent exit:
// the window stays open and goes on with the user's own rights.

#include <QObject>

#include "app/window_controls.h"
#include "device/device_helper_client.h"

namespace corvane {

class DeviceHelperNotice {
 public:
  // Both must outlive the notice.
  DeviceHelperNotice(DeviceHelperConnection& connection, WindowControls& window);
  ~DeviceHelperNotice();
  DeviceHelperNotice(const DeviceHelperNotice&) = delete;
  DeviceHelperNotice& operator=(const DeviceHelperNotice&) = delete;

  // Call once the window has started (WindowSession::Start): a helper that did not start is
  // told about at the event loop's next turn.
  void Start();

 private:
  void ShowSoon();

  DeviceHelperConnection& connection_;
  WindowControls& window_;
  // Owns the pending calls: they go with the notice.
  QObject context_;
};

}  // namespace corvane
