// corvane-update: the Corvane Update Tool's window on Linux. It scans for the enclosure when it
// starts and whenever a USB device or disk comes or goes, offers the update, and runs it when the
// user clicks the offer.
//
// The window runs as the user. Its device requests need read and write access to the enclosure's
// SCSI generic node, which only root has on most systems, so it starts its device helper through
// pkexec (the polkit action of the helper alone) and sends every request through it. Without the
// helper (the request declined, no pkexec) it goes on with the user's own rights and says why.

#include "app/power_source.h"
#include "app/qt/device_helper_notice.h"
#include "app/qt/guarded_application.h"
#include "app/qt/window_session.h"
#include "app/state_folder.h"
#include "app/system_guard.h"
#include "device/device_access.h"
#include "device/device_helper_client.h"
#include "device/device_helper_process_linux.h"
#include "device/discovery_os.h"
#include "device/scsi_transport.h"
#include "device/unexpected_error.h"
#include "update/flash_programming.h"
#include "update/sample_firmware_guard.h"

namespace {

int RunWindow(int argc, char** argv) {
  // The window takes no options, so Qt is given none of the command line.
  int qt_argc = argc > 0 ? 1 : 0;
  corvane::GuardedApplication application(qt_argc, argv);

  // The helper first: the request for the rights comes before the window, whose first scan needs
  // the helper's answer.
  const std::unique_ptr<corvane::DeviceHelperConnection> helper = corvane::StartDeviceHelper();
  const std::unique_ptr<corvane::ScsiTransport> own_transport = corvane::MakeOsTransport();
  const std::unique_ptr<corvane::DiscoveryOs> own_os = corvane::MakeDiscoveryOs();
  const std::unique_ptr<corvane::PassThroughAccess> own_access = corvane::MakeOsPassThroughAccess();
  corvane::HelperTransport helper_transport(*helper, *own_transport);
  // A build that carries sample firmware never writes it into a real bridge.
  corvane::SampleFirmwareGuard transport(helper_transport);
  corvane::HelperDiscoveryOs os(*helper, *own_os);
  corvane::HelperPassThroughAccess access(*helper, *own_access);
  corvane::SystemClock clock;

  // A battery about to run flat, sleep, shutdown or a closed lid must not cut an update short.
  const std::unique_ptr<corvane::PowerSource> power = corvane::MakeOsPowerSource();
  const std::unique_ptr<corvane::InterruptionGuard> guard = corvane::MakeSystemInterruptionGuard();

  // The copies of configuration blocks go to the user's own state folder: the window is the user's.
  corvane::WindowSession session(
      {transport, os, clock, &access, corvane::MakeUdevHotplugMonitor, corvane::UserStateFolder(),
       corvane::UpdateFirmwareWithCarriedImages, power.get(), guard.get()});
  corvane::DeviceHelperNotice notice(*helper, session.window());
  session.Start();
  notice.Start();
  return application.exec();
}

}  // namespace

int main(int argc, char** argv) {
  return corvane::RunReportingUnexpected(
      [argc, argv] { return RunWindow(argc, argv); },
      [](std::string_view message) { corvane::ShowUnexpectedError("corvane-update", message); });
}
