// The scan, the chip identification and the update check on device answers from the fuzzer: one to
// three enclosures (the first input byte says how many) answering whatever the rest of the input
// says. Whatever they answer, the window shows only its own texts, offers an update only as the
// outcome "update available", and the flow sends a bounded number of requests.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/main_window_flow.h"
#include "device/listed_paths_discovery_os.h"
#include "fuzz/fuzz_window_controls.h"
#include "fuzz/scripted_transport.h"

namespace {

// Discovery, identification and the check of three devices, with the busy poll's 501 reads.
constexpr std::size_t kMaxRequests = 3000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane;
  if (size < 1) return 0;
  const std::size_t enclosures = 1 + data[0] % 3;
  std::vector<std::string> paths;
  for (std::size_t i = 1; i <= enclosures; ++i)
    paths.push_back("usbstor:/dev/sg" + std::to_string(i));
  fuzz::ScriptedTransport transport({data + 1, size - 1});
  ListedPathsDiscoveryOs os(paths);
  ImmediateClock clock;
  fuzz::CheckingControls controls;
  bool updated = false;
  MainWindowFlow flow(controls, transport, os, clock,
                      [&updated](UpdateProgress&, const Device&, std::uint16_t, Clock&,
                                 const ConfigurationBlockChoices&) {
                        updated = true;
                        return CompletedUpdate();
                      });
  flow.Scan();
  if (transport.requests().size() > kMaxRequests) std::abort();
  const bool offered = flow.status_enabled();
  if (offered != (flow.check_report().outcome == CheckOutcome::kUpdateAvailable)) std::abort();
  if (offered && flow.scan_outcome() != ScanOutcome::kChecked) std::abort();
  // Only a device the scan listed may be offered, or the one path discovery found.
  if (offered && flow.listed_devices().size() > 1) std::abort();
  if (offered && flow.listed_devices().empty() && flow.DeviceCount != 1) std::abort();
  flow.StatusTextClicked();
  if (updated != offered) std::abort();  // a click updates exactly when the update was offered
  return 0;
}
