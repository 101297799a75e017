#include "sim/enclosure_control.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "device/bridge_commands.h"

namespace corvane::sim {
namespace {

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

}  // namespace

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
  if (words.size() != 2) return std::nullopt;
  if (word == "enclosure") return ControlCommand{Kind::kEnclosure, 0, std::string(words[1])};
  if (word == "unplug-after-pieces") {
    std::uint32_t pieces = 0;
    const std::string_view number = words[1];
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), pieces);
    if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
    return ControlCommand{Kind::kUnplugAfterPieces, pieces, {}};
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
  return line;
}

}  // namespace corvane::sim
