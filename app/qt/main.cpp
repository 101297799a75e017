// corvane-update: the Corvane Update Tool's window on Linux. It scans for the enclosure when it
// starts and whenever a USB device or disk comes or goes, offers the update, and runs it when the
// user clicks the offer. It needs read and write access to the enclosure's SCSI generic node;
// the launcher (corvane-update in the desktop's menu) asks for it through polkit.

#include "app/power_source.h"
#include "app/qt/guarded_application.h"
#include "app/qt/window_session.h"
#include "app/state_folder.h"
#include "app/system_guard.h"
#include "device/device_access.h"
#include "device/discovery_os.h"
#include "device/scsi_transport.h"
#include "device/unexpected_error.h"
#include "update/flash_programming.h"
#include "update/sample_firmware_guard.h"

namespace {

int RunWindow(int argc, char** argv) {
  // The window runs as root when the launcher has the rights from polkit, and then its command
  // line comes from whoever started it: Qt's own options (-platformpluginpath, -plugin, -style)
  // would load code from any folder into a process running as root. The window takes no options,
  // so Qt is given none.
  int qt_argc = argc > 0 ? 1 : 0;
  corvane::GuardedApplication application(qt_argc, argv);
  const std::unique_ptr<corvane::ScsiTransport> os_transport = corvane::MakeOsTransport();
  // A build that carries sample firmware never writes it into a real bridge.
  corvane::SampleFirmwareGuard transport(*os_transport);
  const std::unique_ptr<corvane::DiscoveryOs> os = corvane::MakeDiscoveryOs();
  const std::unique_ptr<corvane::PassThroughAccess> access = corvane::MakeOsPassThroughAccess();
  corvane::SystemClock clock;

  // A battery about to run flat, sleep, shutdown or a closed lid must not cut an update short.
  const std::unique_ptr<corvane::PowerSource> power = corvane::MakeOsPowerSource();
  const std::unique_ptr<corvane::InterruptionGuard> guard = corvane::MakeSystemInterruptionGuard();

  corvane::WindowSession session({transport, *os, clock, access.get(),
                                  corvane::MakeUdevHotplugMonitor, corvane::UserStateFolder(),
                                  corvane::UpdateFirmwareWithCarriedImages, power.get(),
                                  guard.get()});
  session.Start();
  return application.exec();
}

}  // namespace

int main(int argc, char** argv) {
  return corvane::RunReportingUnexpected(
      [argc, argv] { return RunWindow(argc, argv); },
      [](std::string_view message) { corvane::ShowUnexpectedError("corvane-update", message); });
}
