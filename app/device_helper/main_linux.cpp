// corvane-device-helper: sends the Corvane Update Tool's window its device requests with the
// rights that the window, running as the user, does not have. The window starts it through pkexec
// and talks to it over its standard input and output (device/device_helper_protocol.h); it serves
// only the enclosures that its own discovery finds and only the commands of the update, refuses
// everything else on its standard error, and ends when the window closes the pipe.

#include <csignal>
#include <cstdio>
#include <string>

#include "device/device_access.h"
#include "device/device_helper_pipe_linux.h"
#include "device/device_helper_server.h"
#include "device/discovery_os.h"
#include "device/scsi_transport.h"
#include "device/unexpected_error.h"

namespace {

void Say(std::string_view line) {
  std::fprintf(stderr, "corvane-device-helper: %.*s\n", static_cast<int>(line.size()), line.data());
}

int Serve(int argc) {
  // It runs as root with a command line from whoever ran pkexec: it takes nothing from there.
  if (argc > 1) {
    Say("takes no arguments; the Corvane Update Tool's window starts it");
    return 2;
  }
  // A window that is gone closes the pipe; a write into it then fails instead of ending this
  // process without a word.
  std::signal(SIGPIPE, SIG_IGN);

  const auto transport = corvane::MakeOsTransport();
  const auto os = corvane::MakeDiscoveryOs();
  const auto access = corvane::MakeOsPassThroughAccess();
  corvane::DeviceHelperServer server(*transport, *os, *access, Say);

  if (!corvane::WriteHelperFrame(1, corvane::EncodeHelperReply(corvane::HelperHello{}))) return 0;
  for (;;) {
    std::vector<std::uint8_t> request;
    switch (corvane::ReadHelperFrame(0, request, std::chrono::milliseconds(-1))) {
      case corvane::FrameRead::kFrame:
        break;
      case corvane::FrameRead::kClosed:
        return 0;
      case corvane::FrameRead::kTimedOut:
        continue;
      case corvane::FrameRead::kBroken:
        Say("ends: its pipe carried something that is not a frame of its requests");
        return 1;
    }
    if (!corvane::WriteHelperFrame(1, server.Answer(request))) return 0;
  }
}

}  // namespace

int main(int argc, char**) {
  return corvane::RunReportingUnexpected([argc] { return Serve(argc); }, Say);
}
