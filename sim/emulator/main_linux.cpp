// corvane-enclosure-emulator: a developer tool that serves one simulated Corvane enclosure as a USB
// mass storage device over usbredir, for QEMU's usb-redir device, so that a real kernel binds it
// and corvane-fw updates it through SG_IO. Not part of the product.
//
//   corvane-enclosure-emulator --scenario nvme-outdated --usbredir /tmp/redir.sock
//       --control /tmp/control.sock [--unplug-after-pieces N] [--verbose]
//
// It listens on both Unix sockets; QEMU connects to the first (-chardev socket,path=...), and the
// control socket takes the lines of sim/enclosure_control.h from any client, for example a serial
// port of the guest. It ends when the usbredir peer goes away.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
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
#include "sim/emulator/usbredir_link_linux.h"
#include "sim/enclosure_control.h"
#include "sim/scenarios.h"
#include "sim/simulated_transport.h"

namespace {

using namespace corvane;
using namespace corvane::sim;

constexpr int kExitUsage = 2;
constexpr int kExitFailure = 1;

int ListenOn(const std::string& path) {
  sockaddr_un address{};
  if (path.size() >= sizeof(address.sun_path)) return -1;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  ::unlink(path.c_str());  // a socket file left behind by an earlier run
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(fd, 4) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

struct ControlClient {
  int fd;
  std::string pending;  // received text not yet ended by a newline
};

class Emulator {
 public:
  Emulator(const Scenario& scenario, bool verbose) : verbose_(verbose) { PutIn(scenario); }

  UsbEnclosure& enclosure() { return *enclosure_; }

  // Serves until the usbredir peer leaves; the exit code.
  int Run(int usbredir_listener, int control_listener) {
    while (true) {
      std::vector<pollfd> fds;
      fds.push_back({link_ ? -1 : usbredir_listener, POLLIN, 0});
      fds.push_back({control_listener, POLLIN, 0});
      fds.push_back({link_ ? link_->fd() : -1,
                     static_cast<short>(POLLIN | (link_ && link_->wants_to_send() ? POLLOUT : 0)),
                     0});
      for (const ControlClient& client : clients_) fds.push_back({client.fd, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        std::perror("emulator: poll");
        return kExitFailure;
      }
      if ((fds[0].revents & POLLIN) != 0) Accept(usbredir_listener);
      if ((fds[1].revents & POLLIN) != 0) AcceptControl(control_listener);
      if (link_ && fds[2].revents != 0) {
        const bool alive =
            ((fds[2].revents & (POLLIN | POLLHUP | POLLERR)) == 0 || link_->Receive()) &&
            link_->Flush();
        if (!alive) {
          std::fprintf(stderr, "emulator: the usbredir peer left; %s\n",
                       StatusLine(*enclosure_).c_str());
          return 0;
        }
      }
      for (std::size_t i = 3; i < fds.size(); ++i) {
        if (fds[i].revents != 0) ServeControl(fds[i].fd);
      }
      std::erase_if(clients_, [](const ControlClient& client) { return client.fd < 0; });
      if (link_ && !link_->Flush()) return 0;
    }
  }

 private:
  // Plugs in a fresh enclosure of `scenario` in place of the one there was.
  void PutIn(const Scenario& scenario) {
    SimulatedBridge& bridge =
        scenario.attach(transport_, SimulatedEnclosurePath(enclosures_made_++));
    enclosure_ = std::make_unique<UsbEnclosure>(bridge, clock_);
    if (verbose_) {
      enclosure_->ObserveCommands([](const CommandBlockWrapper& cbw, CswStatus status) {
        std::fprintf(stderr, "emulator: command %02x length %u: %s\n", cbw.cdb[0],
                     cbw.data_transfer_length,
                     status == CswStatus::kPassed   ? "passed"
                     : status == CswStatus::kFailed ? "failed"
                                                    : "phase error");
      });
    }
    std::fprintf(stderr, "emulator: enclosure %.*s\n", static_cast<int>(scenario.name.size()),
                 scenario.name.data());
  }

  void Accept(int listener) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    link_ = std::make_unique<UsbredirLink>(fd, verbose_);
    link_->Connect(*enclosure_);
  }

  void AcceptControl(int listener) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) clients_.push_back(ControlClient{fd, {}});
  }

  void ServeControl(int fd) {
    auto client = std::find_if(clients_.begin(), clients_.end(),
                               [fd](const ControlClient& c) { return c.fd == fd; });
    char buffer[256];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) {
      ::close(fd);
      client->fd = -1;
      return;
    }
    client->pending.append(buffer, static_cast<std::size_t>(got));
    std::size_t end;
    while ((end = client->pending.find('\n')) != std::string::npos) {
      const std::string line = client->pending.substr(0, end);
      client->pending.erase(0, end + 1);
      const std::string answer = Answer(line) + "\n";
      if (::write(fd, answer.data(), answer.size()) < 0) break;
    }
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
  SystemClock clock_;
  SimulatedTransport transport_{clock_};
  std::size_t enclosures_made_ = 0;
  std::unique_ptr<UsbEnclosure> enclosure_;
  std::unique_ptr<UsbredirLink> link_;
  std::vector<ControlClient> clients_;
};

int RunEmulator(int argc, char** argv) {
  std::string scenario_name;
  std::string usbredir_path;
  std::string control_path;
  std::optional<std::uint32_t> unplug_after_pieces;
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
  app.add_option("--unplug-after-pieces", unplug_after_pieces,
                 "Pull the cable as the firmware piece after the first N arrives");
  app.add_flag("--verbose", verbose, "Log every request and command");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    return app.exit(error) == 0 ? 0 : kExitUsage;
  }
  std::signal(SIGPIPE, SIG_IGN);  // a control client that left must not end the emulator

  const int usbredir_listener = ListenOn(usbredir_path);
  const int control_listener = ListenOn(control_path);
  if (usbredir_listener < 0 || control_listener < 0) {
    std::fprintf(stderr, "emulator: cannot listen on %s or %s: %s\n", usbredir_path.c_str(),
                 control_path.c_str(), std::strerror(errno));
    return kExitFailure;
  }
  Emulator emulator(*FindScenario(scenario_name), verbose);
  if (unplug_after_pieces) emulator.enclosure().UnplugAfterPieces(*unplug_after_pieces);
  const int code = emulator.Run(usbredir_listener, control_listener);
  ::unlink(usbredir_path.c_str());
  ::unlink(control_path.c_str());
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
