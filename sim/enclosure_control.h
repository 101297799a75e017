#pragma once

// The emulated enclosure's control lines: what a test says to the enclosure from outside the USB
// cable (pull it, plug it in, put another enclosure in its place, ask what it has seen). One
// command per line, one answer line each, starting with "ok" or "error". Pure parsing and
// formatting; the emulator program carries them over its control socket.
//
//   replug                  unplug, then plug in again: the bridge powers on
//   unplug | plug
//   unplug-after-pieces N   pull the cable as the firmware piece after the next N arrives
//   enclosure SCENARIO      unplug, and plug in a fresh enclosure of a corvane-fw scenario
//   port usb2 | usb3        unplug, and plug into a port of that kind: a high-speed Bulk-Only
//                           device, or a SuperSpeed one with the UAS setting too
//   drop-command KIND [N]   take the KIND command after the next N (default 0) and never answer
//                           it; KIND as CommandName gives it ("read-buffer", "write-buffer", ...)
//   unplug-at WHAT [N]      pull the cable as the WHAT command after the next N (default 0)
//                           arrives: it never reaches the bridge; WHAT is a KIND, or
//                           "firmware-piece" or "read-back-piece" (SelectorNamed)
//   status                  present, what the bridge runs, its firmware version, the counts

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sim/usb_enclosure.h"

namespace corvane::sim {

struct ControlCommand {
  enum class Kind {
    kReplug,
    kUnplug,
    kPlug,
    kUnplugAfterPieces,
    kEnclosure,
    kStatus,
    kPort,
    kDropCommand,
    kUnplugAt
  };
  Kind kind = Kind::kStatus;
  std::uint32_t pieces = 0;             // kUnplugAfterPieces
  std::string scenario;                 // kEnclosure
  UsbSpeed speed = UsbSpeed::kHigh;     // kPort
  Command command = Command::kUnknown;  // kDropCommand
  CommandSelector selector = {};        // kUnplugAt
  std::uint32_t skip = 0;               // kDropCommand, kUnplugAt
};

// The name of a command kind in control lines and logs ("read-buffer"), and back; nullopt for a
// name that is none (kUnknown has no name).
std::string_view CommandName(Command command);
std::optional<Command> CommandNamed(std::string_view name);

// The commands a name picks, and back: a command kind's name (every command of the kind),
// "firmware-piece" or "read-back-piece".
std::string SelectorName(const CommandSelector& selector);
std::optional<CommandSelector> SelectorNamed(std::string_view name);

// nullopt for a line that is no command (unknown word, missing or extra argument, bad number).
// Surrounding blanks and a carriage return are ignored.
std::optional<ControlCommand> ParseControlCommand(std::string_view line);

// "ok present=1 runs=firmware version=0.2.1.2 commands=12 bridge-commands=9 pieces=0 speed=super
// setting=uas dropped=0 task-management=0 resets=2"; runs is "firmware", "loader" (the boot ROM:
// loader mode) or "manufacturing-loader", speed "high" or "super", setting "bulk-only" or "uas".
std::string StatusLine(const UsbEnclosure& enclosure);

}  // namespace corvane::sim
