/*
 * Turns control lines into ControlCommand values and formats the status answer. Words splits a
 * line into blank-separated words, and ParseControlCommand chooses a command by the first word and
 * the number of words. It reads counts with Number and names with CommandNamed or SelectorNamed.
 * Both name lookups search the single kCommandNames table, so a name parses exactly when
 * CommandName would print it. StatusLine only reads the enclosure's bridge state and counts.
 */
#include "sim/enclosure_control.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "device/bridge_commands.h"

namespace corvane::sim {
namespace {

// Splits on runs of space, tab, CR and LF, so " plug\r\n" gives {"plug"}, and an empty or
// all-blank line gives no words. The min turns npos, meaning the last word runs to the end, into
// the line's size.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < line.size()) {
    const std::size_t begin = line.find_first_not_of(" \t\r\n", at);
    if (begin == std::string_view::npos) break;
    const std::size_t end = std::min(line.find_first_of(" \t\r\n", begin), line.size());
    words.push_back(line.substr(begin, end - begin));
    at = end;
  }
  return words;
}

// kLoaderStarted and kLoaderReady both print as manufacturing-loader. "unknown" is reached only
// for a value outside the listed enumerators.
std::string_view RunnerName(FirmwareRunner runner) {
  switch (runner) {
    case FirmwareRunner::kFirmware:
      return "firmware";
    case FirmwareRunner::kRom:
      return "loader";
    case FirmwareRunner::kLoaderStarted:
    case FirmwareRunner::kLoaderReady:
      return "manufacturing-loader";
  }
  return "unknown";
}

// Accepts only decimal digits that fill the whole word. "12" gives 12, while "12x", "-1", "" and
// anything beyond the uint32 range give nullopt.
std::optional<std::uint32_t> Number(std::string_view text) {
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

struct NamedCommand {
  Command command;
  std::string_view name;
};

// One table serves both directions, and the first match wins each way. kUnknown has no entry, so
// CommandName gives an empty view for it and no name parses to it.
constexpr NamedCommand kCommandNames[] = {
    {Command::kInquiry, "inquiry"},
    {Command::kBridgeProbe, "probe"},
    {Command::kBridgeProbeAlt, "probe-alt"},
    {Command::kReadBridgeWord, "read-bridge-word"},
    {Command::kReadFlash, "read-flash"},
    {Command::kWriteFlash, "write-flash"},
    {Command::kReadBridgeMemory, "read-bridge-memory"},
    {Command::kReadBusyStatus, "read-busy-status"},
    {Command::kReadFlashId, "read-flash-id"},
    {Command::kReadFlashType, "read-flash-type"},
    {Command::kReadChipCode, "read-chip-code"},
    {Command::kProbeB5, "probe-b5"},
    {Command::kRequestSense, "request-sense"},
    {Command::kReadBuffer, "read-buffer"},
    {Command::kWriteBuffer, "write-buffer"},
};

}  // namespace

std::string_view CommandName(Command command) {
  for (const NamedCommand& named : kCommandNames) {
    if (named.command == command) return named.name;
  }
  return {};
}

std::optional<Command> CommandNamed(std::string_view name) {
  for (const NamedCommand& named : kCommandNames) {
    if (named.name == name) return named.command;
  }
  return std::nullopt;
}

namespace {

constexpr std::string_view kFirmwarePieceName = "firmware-piece";
constexpr std::string_view kReadBackPieceName = "read-back-piece";

}  // namespace

// kWholeKind breaks out of the switch to use the command kind's own name.
std::string SelectorName(const CommandSelector& selector) {
  switch (selector.part) {
    case CommandSelector::Part::kFirmwarePiece:
      return std::string(kFirmwarePieceName);
    case CommandSelector::Part::kReadBackPiece:
      return std::string(kReadBackPieceName);
    case CommandSelector::Part::kWholeKind:
      break;
  }
  return std::string(CommandName(selector.command));
}

// The two piece names are checked before the command table, and each fixes its command:
// firmware-piece picks write-buffer commands and read-back-piece picks read-buffer ones.
std::optional<CommandSelector> SelectorNamed(std::string_view name) {
  using Part = CommandSelector::Part;
  if (name == kFirmwarePieceName)
    return CommandSelector{Command::kWriteBuffer, Part::kFirmwarePiece};
  if (name == kReadBackPieceName)
    return CommandSelector{Command::kReadBuffer, Part::kReadBackPiece};
  const std::optional<Command> command = CommandNamed(name);
  if (!command) return std::nullopt;
  return CommandSelector{*command, Part::kWholeKind};
}

std::optional<ControlCommand> ParseControlCommand(std::string_view line) {
  using Kind = ControlCommand::Kind;
  const std::vector<std::string_view> words = Words(line);
  if (words.empty()) return std::nullopt;
  const std::string_view word = words[0];
  if (words.size() == 1) {
    if (word == "replug") return ControlCommand{Kind::kReplug, 0, {}};
    if (word == "unplug") return ControlCommand{Kind::kUnplug, 0, {}};
    if (word == "plug") return ControlCommand{Kind::kPlug, 0, {}};
    if (word == "status") return ControlCommand{Kind::kStatus, 0, {}};
    return std::nullopt;
  }
  // Here there are two or three words. A missing N means skip 0, so "drop-command read-buffer 2"
  // gives kReadBuffer with skip 2. A non-numeric N leaves skip empty, which rejects the line.
  if (word == "drop-command" && words.size() <= 3) {
    const std::optional<Command> command = CommandNamed(words[1]);
    const std::optional<std::uint32_t> skip = words.size() == 3 ? Number(words[2]) : 0;
    if (!command || !skip) return std::nullopt;
    ControlCommand drop{Kind::kDropCommand, 0, {}};
    drop.command = *command;
    drop.skip = *skip;
    return drop;
  }
  if (word == "unplug-at" && words.size() <= 3) {
    const std::optional<CommandSelector> selector = SelectorNamed(words[1]);
    const std::optional<std::uint32_t> skip = words.size() == 3 ? Number(words[2]) : 0;
    if (!selector || !skip) return std::nullopt;
    ControlCommand unplug{Kind::kUnplugAt, 0, {}};
    unplug.selector = *selector;
    unplug.skip = *skip;
    return unplug;
  }
  // Every remaining command takes exactly one argument. A four-word drop-command or unplug-at also
  // ends here as nullopt.
  if (words.size() != 2) return std::nullopt;
  // The scenario word is copied unchecked; whether it names a scenario is left to whoever runs the
  // command.
  if (word == "enclosure") return ControlCommand{Kind::kEnclosure, 0, std::string(words[1])};
  if (word == "unplug-after-pieces") {
    const std::optional<std::uint32_t> pieces = Number(words[1]);
    if (!pieces) return std::nullopt;
    return ControlCommand{Kind::kUnplugAfterPieces, *pieces, {}};
  }
  if (word == "port" && (words[1] == "usb2" || words[1] == "usb3")) {
    ControlCommand port{Kind::kPort, 0, {}};
    // usb3 gives SuperSpeed and usb2 gives high speed; any other argument falls through to
    // nullopt.
    port.speed = words[1] == "usb3" ? UsbSpeed::kSuper : UsbSpeed::kHigh;
    return port;
  }
  return std::nullopt;
}

std::string StatusLine(const UsbEnclosure& enclosure) {
  const BridgeState& state = enclosure.bridge().state();
  const EnclosureCounts& counts = enclosure.counts();
  std::string line = "ok present=" + std::string(enclosure.present() ? "1" : "0");
  line += " runs=" + std::string(RunnerName(state.runner));
  line += " version=";
  for (std::size_t i = 0; i < 4; ++i) {
    if (i > 0) line += '.';
    line += std::to_string(state.probe[kProbeFirmwareVersionOffset + i]);
  }
  line += " commands=" + std::to_string(counts.commands);
  line += " bridge-commands=" + std::to_string(counts.bridge_commands);
  line += " pieces=" + std::to_string(counts.firmware_pieces);
  // Any speed other than kSuper prints "high", and any setting other than kUasSetting prints
  // "bulk-only".
  line += " speed=" + std::string(enclosure.speed() == UsbSpeed::kSuper ? "super" : "high");
  line += " setting=" + std::string(enclosure.setting() == kUasSetting ? "uas" : "bulk-only");
  line += " dropped=" + std::to_string(counts.dropped);
  line += " task-management=" + std::to_string(counts.task_management);
  line += " resets=" + std::to_string(counts.resets);
  return line;
}

}  // namespace corvane::sim
