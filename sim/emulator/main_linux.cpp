// corvane-enclosure-emulator: a developer tool that serves one simulated Corvane enclosure as a USB
// mass storage device over usbredir, for QEMU's usb-redir device, so that a real kernel binds it
// and corvane-fw updates it through SG_IO. Not part of the product.
//
//   corvane-enclosure-emulator --scenario nvme-outdated --usbredir DIR/redir.sock
//       --control DIR/control.sock [--port usb2|usb3] [--unplug-after-pieces N] [--verbose]
//
// It listens on both Unix sockets, which must lie in a private folder (DIR: this user's, mode
// 0700); QEMU connects to the first (-chardev socket,path=...), and the control socket takes the
// lines of sim/enclosure_control.h from any client, for example a serial port of the guest. In a
// usb2 port (the default) the enclosure is a high-speed Bulk-Only device; in a usb3 port a
// SuperSpeed device that also offers USB Attached SCSI. It ends when the usbredir peer goes away.

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/unexpected_error.h"
#include "sim/emulator/control_socket_linux.h"
#include "sim/emulator/usbredir_link_linux.h"
#include "sim/enclosure_control.h"
#include "sim/scenarios.h"
#include "sim/simulated_transport.h"

namespace {

using namespace corvane;
using namespace corvane::sim;

constexpr int kExitUsage = 2;
constexpr int kExitFailure = 1;

class Emulator {
 public:
  Emulator(const Scenario& scenario, UsbSpeed speed, bool verbose)
      : verbose_(verbose), speed_(speed) {
    PutIn(scenario);
  }

  UsbEnclosure& enclosure() { return *enclosure_; }

  // Serves until the usbredir peer leaves; the exit code.
  int Run(int usbredir_listener, int control_listener) {
    ControlServer control(control_listener);
    const ControlServer::Answer answer = [this](const std::string& line) { return Answer(line); };
    while (true) {
      std::vector<pollfd> fds;
      fds.push_back({link_ ? -1 : usbredir_listener, POLLIN, 0});
      fds.push_back({link_ ? link_->fd() : -1,
                     static_cast<short>(POLLIN | (link_ && link_->wants_to_send() ? POLLOUT : 0)),
                     0});
      control.AddPollDescriptors(fds);
      if (::poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        std::perror("emulator: poll");
        return kExitFailure;
      }
      if ((fds[0].revents & POLLIN) != 0) Accept(usbredir_listener);
      if (link_ && fds[1].revents != 0) {
        const bool alive =
            ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) == 0 || link_->Receive()) &&
            link_->Flush();
        if (!alive) {
          std::fprintf(stderr, "emulator: the usbredir peer left; %s\n",
                       StatusLine(*enclosure_).c_str());
          return 0;
        }
      }
      control.Serve(std::span(fds).subspan(2), answer);
      if (link_ && !link_->Flush()) return 0;
    }
  }

 private:
  // Plugs in a fresh enclosure of `scenario` in place of the one there was.
  void PutIn(const Scenario& scenario) {
    SimulatedBridge& bridge =
        scenario.attach(transport_, SimulatedEnclosurePath(enclosures_made_++));
    enclosure_ = std::make_unique<UsbEnclosure>(bridge, clock_, speed_);
    enclosure_->ObserveCommands([this](const ObservedCommand& command) {
      // A dropped command is always worth a line: the log then shows what the host did about it.
      if (!verbose_ && command.outcome != "dropped") return;
      std::fprintf(stderr, "emulator: command %02x %s %u: %.*s\n",
                   command.cdb.empty() ? 0 : command.cdb[0], command.data_in ? "in" : "out",
                   command.host_length, static_cast<int>(command.outcome.size()),
                   command.outcome.data());
    });
    std::fprintf(stderr, "emulator: enclosure %.*s\n", static_cast<int>(scenario.name.size()),
                 scenario.name.data());
  }

  void Accept(int listener) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    link_ = std::make_unique<UsbredirLink>(fd, verbose_);
    link_->Connect(*enclosure_);
  }

  std::string Answer(const std::string& line) {
    const std::optional<ControlCommand> command = ParseControlCommand(line);
    if (!command) return "error not a command: " + line;
    std::fprintf(stderr, "emulator: control: %s\n", line.c_str());
    using Kind = ControlCommand::Kind;
    switch (command->kind) {
      case Kind::kReplug:
        Unplug();
        Plug();
        return "ok replugged";
      case Kind::kUnplug:
        Unplug();
        return "ok unplugged";
      case Kind::kPlug:
        Plug();
        return "ok plugged";
      case Kind::kUnplugAfterPieces:
        enclosure_->UnplugAfterPieces(command->pieces);
        return "ok unplug after " + std::to_string(command->pieces) + " pieces";
      case Kind::kEnclosure: {
        const Scenario* scenario = FindScenario(command->scenario);
        if (scenario == nullptr) return "error no scenario is called " + command->scenario;
        Unplug();
        PutIn(*scenario);
        Plug();
        return "ok enclosure " + command->scenario;
      }
      case Kind::kPort:
        Unplug();
        speed_ = command->speed;
        enclosure_->set_speed(speed_);
        Plug();
        return std::string("ok port ") + (speed_ == UsbSpeed::kSuper ? "usb3" : "usb2");
      case Kind::kDropCommand:
        enclosure_->DropCommand(command->command, command->skip);
        return "ok drop " + std::string(CommandName(command->command)) + " after " +
               std::to_string(command->skip);
      case Kind::kUnplugAt:
        enclosure_->UnplugAt(command->selector, command->skip);
        return "ok unplug at " + SelectorName(command->selector) + " after " +
               std::to_string(command->skip);
      case Kind::kStatus:
        return StatusLine(*enclosure_);
    }
    return "error";
  }

  void Unplug() {
    if (link_) link_->Disconnect();
    if (enclosure_->present()) enclosure_->Unplug();
  }

  void Plug() {
    if (!enclosure_->present()) enclosure_->PlugIn();
    if (link_) link_->Connect(*enclosure_);
  }

  bool verbose_;
  UsbSpeed speed_;
  SystemClock clock_;
  SimulatedTransport transport_{clock_};
  std::size_t enclosures_made_ = 0;
  std::unique_ptr<UsbEnclosure> enclosure_;
  std::unique_ptr<UsbredirLink> link_;
};

int RunEmulator(int argc, char** argv) {
  std::string scenario_name;
  std::string usbredir_path;
  std::string control_path;
  std::optional<std::uint32_t> unplug_after_pieces;
  std::string port = "usb2";
  bool verbose = false;

  CLI::App app{"Serves a simulated Corvane enclosure as a USB device over usbredir (for QEMU)",
               "corvane-enclosure-emulator"};
  app.add_option("--scenario", scenario_name, "The enclosure, as corvane-fw --simulate names it")
      ->required()
      ->check([](const std::string& name) {
        return FindScenario(name) ? std::string() : "no scenario is called " + name;
      });
  app.add_option("--usbredir", usbredir_path, "Unix socket to listen on for QEMU's usb-redir")
      ->required();
  app.add_option("--control", control_path, "Unix socket to listen on for control lines")
      ->required();
  app.add_option("--port", port,
                 "The port it is plugged into: usb2 (high speed, Bulk-Only) or usb3 "
                 "(SuperSpeed, Bulk-Only and USB Attached SCSI)")
      ->check(CLI::IsMember({"usb2", "usb3"}));
  app.add_option("--unplug-after-pieces", unplug_after_pieces,
                 "Pull the cable as the firmware piece after the first N arrives");
  app.add_flag("--verbose", verbose, "Log every request and command");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    return app.exit(error) == 0 ? 0 : kExitUsage;
  }
  std::signal(SIGPIPE, SIG_IGN);  // a control client that left must not end the emulator

  ListeningSocket usbredir = ListenOnPrivateSocket(usbredir_path);
  ListeningSocket control = ListenOnPrivateSocket(control_path);
  for (const ListeningSocket* socket : {&usbredir, &control}) {
    if (socket->fd < 0) {
      std::fprintf(stderr, "emulator: %s\n", socket->error.c_str());
      RemoveListeningSocket(usbredir_path, usbredir);
      RemoveListeningSocket(control_path, control);
      return kExitFailure;
    }
  }
  Emulator emulator(*FindScenario(scenario_name),
                    port == "usb3" ? UsbSpeed::kSuper : UsbSpeed::kHigh, verbose);
  if (unplug_after_pieces) emulator.enclosure().UnplugAfterPieces(*unplug_after_pieces);
  const int code = emulator.Run(usbredir.fd, control.fd);
  RemoveListeningSocket(usbredir_path, usbredir);
  RemoveListeningSocket(control_path, control);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  return RunReportingUnexpected([argc, argv] { return RunEmulator(argc, argv); },
                                [](std::string_view message) {
                                  std::fprintf(stderr, "emulator: %.*s\n",
                                               static_cast<int>(message.size()), message.data());
                                });
}
