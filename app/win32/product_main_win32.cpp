// CorvaneUpdateTool.exe: the window over the machine's disks. It takes nothing on its command line;
// its manifest asks for administrator rights, which sending commands to a disk needs.

#include <windows.h>

#include <memory>

#include "app/library_search.h"
#include "app/power_source.h"
#include "app/win32/main_window_program_win32.h"
#include "device/clock.h"
#include "device/device_access.h"
#include "device/discovery_os.h"
#include "device/scsi_transport.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  corvane::LimitLibrarySearchToSystemFolder();
  const std::unique_ptr<corvane::ScsiTransport> transport = corvane::MakeOsTransport();
  const std::unique_ptr<corvane::DiscoveryOs> os = corvane::MakeDiscoveryOs();
  // Without administrator rights, or under a removable-storage policy, or while another program
  // holds the disk, the window names the device instead of finding none.
  const std::unique_ptr<corvane::PassThroughAccess> access = corvane::MakeOsPassThroughAccess();
  // On a laptop's battery about to run flat, no update starts.
  const std::unique_ptr<corvane::PowerSource> power = corvane::MakeOsPowerSource();
  corvane::SystemClock clock;
  return corvane::win32::RunMainWindow(instance, *transport, *os, clock, access.get(), power.get());
}
