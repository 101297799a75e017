/*
 * Builds, stores and reads back a history of updates and restores: one JSON object per line in a
 * bounded file in the state folder, with each update's conversation kept gzip-compressed beside
 * it. Record fills in the tool's facts and keeps the conversation first, so the entry can name its
 * file. It then serializes HistoryEntry to one line and passes it to Append, which rewrites the
 * file through RolledOver when it would pass kHistoryLimit. Entries reads the file back through
 * ParseHistory, which checks each line with EntryProblem, and HistoryEntryText renders one entry
 * by reading every field through Field. Conversation opens only names that IsConversationName
 * accepts.
 */
#include "app/update_history.h"

#include <algorithm>
#include <cstdio>

#include "app/device_json.h"
#include "app/main_window_flow.h"
#include "app/state_files.h"
#include "app/state_folder.h"
#include "app/support_report.h"
#include "app/tool_version.h"
#include "app/update_failure.h"
#include "app/window_texts.h"
#include "device/chip_identification.h"
#include "device/gzip.h"
#include "update/sample_firmware_guard.h"

namespace corvane {
namespace {

using Json = nlohmann::ordered_json;

// Conversation files are named prefix, time stamp, counter, suffix; IsConversationName and
// KeepConversation both depend on this shape.
constexpr std::string_view kConversationPrefix = "conversation-";
constexpr std::string_view kConversationSuffix = ".jsonl.gz";

// Two lower-case hex digits, e.g. 0x3b gives "3b"; the 4-byte buffer holds both digits and the
// terminator.
std::string Hex2(std::uint8_t value) {
  char text[4] = {};
  std::snprintf(text, sizeof text, "%02x", value);
  return text;
}

// Drops only trailing blanks and NULs from the fixed-width INQUIRY texts, so "ACME    " becomes
// "ACME" while leading blanks stay.
std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
  return text;
}

// Null when the update recorded no request; sense becomes key/additional code/qualifier in hex,
// e.g. key 0x0b with zero codes gives "0b/00/00", or null without sense data.
Json RequestJson(const std::optional<RequestReport>& request) {
  if (!request) return nullptr;
  Json sense = nullptr;
  if (request->sense) {
    sense = Hex2(request->sense->key) + "/" + Hex2(request->sense->additional_code) + "/" +
            Hex2(request->sense->additional_qualifier);
  }
  return Json{{"command", Hex2(request->operation_code)},
              {"end", RequestEndName(request->end)},
              {"status", request->scsi_status},
              {"sense", sense},
              {"length", request->length},
              {"moved", request->moved},
              {"platform_error", request->platform_error}};
}

// An empty optional becomes JSON null rather than a dropped key, so every entry carries the same
// keys; the reason is the text the command-line front end would show.
Json ResultJson(const UpdateResult& result) {
  const auto optional_number = [](const auto& value) {
    return value ? Json(*value) : Json(nullptr);
  };
  return Json{{"outcome", result.complete() ? "complete" : "failed"},
              {"step", UpdateStepName(result.step)},
              {"attempt", result.attempt},
              {"loader_mode", result.loader_mode},
              {"piece", result.piece},
              {"piece_count", result.piece_count},
              {"loader_try", result.loader_try},
              {"request", RequestJson(result.request)},
              {"difference_offset", optional_number(result.difference_offset)},
              {"adapter_limit", result.adapter_limit},
              {"image_fault", result.image_fault},
              {"battery_percent", optional_number(result.battery_percent)},
              {"written", result.written},
              {"block_rewritten", result.block_rewritten},
              {"reason", ExplainUpdate(result, FrontEnd::kCommandLine).reason}};
}

// UpdateFacts uses an empty string for "none", which the entry records as null.
Json TextOrNull(const std::string& text) { return text.empty() ? Json(nullptr) : Json(text); }

// A line read back is an entry when it says so and holds what the listing reads; whatever else
// it holds is only ever printed as JSON.
std::optional<std::string> EntryProblem(const Json& entry) {
  // Checks run from the general to the specific, so a warning names the first thing wrong; the
  // version must equal kHistoryVersion exactly.
  if (!entry.is_object()) return "not a JSON object";
  const auto text = [&](const char* key) { return entry.contains(key) && entry[key].is_string(); };
  const auto object = [&](const char* key) {
    return entry.contains(key) && entry[key].is_object();
  };
  if (!text("format") || entry["format"].get<std::string>() != kHistoryFormat) {
    return "not an entry of the update history";
  }
  // The type is checked before get, so a version written as a string or fraction yields a warning
  // instead of an exception.
  if (!entry.contains("version") || !entry["version"].is_number_integer()) return "no version";
  if (entry["version"].get<std::int64_t>() != kHistoryVersion) return "of another version";
  if (!text("time") || !text("kind") || !object("device") || !object("result") || !object("tool")) {
    return "a part is missing";
  }
  if (!entry["result"].contains("outcome") || !entry["result"]["outcome"].is_string()) {
    return "no outcome";
  }
  return std::nullopt;
}

// A value of an entry read back, as text: a string as it is, anything else as JSON.
std::string TextOf(const Json& value) {
  // Null reads as empty text, so a missing and a null field look alike to callers; dump replaces
  // invalid UTF-8 instead of throwing on text read back from disk.
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return {};
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Empty text when `object` is not an object or lacks the key, so rendering a read-back entry never
// depends on its shape; numbers come back as their JSON text, e.g. 0 as "0".
std::string Field(const Json& object, const char* key) {
  return object.is_object() && object.contains(key) ? TextOf(object[key]) : std::string();
}

}  // namespace

// Any family other than these two gets empty text, which the entry records as a null offered
// version.
std::string_view OfferedVersionFor(std::uint8_t family) {
  if (family == kFamilyKtb716) return kNvmeOfferedVersion;
  if (family == kFamilyKtb704) return kSataOfferedVersion;
  return {};
}

// ordered_json keeps the keys in the order written here; a restore has no firmware_before and gets
// null.
Json HistoryEntry(const UpdateFacts& facts, const UpdateResult& result) {
  const HistoryDevice& device = facts.device;
  return Json{
      {"format", kHistoryFormat},
      {"version", kHistoryVersion},
      {"time", UtcText(facts.started)},
      {"kind", facts.kind == UpdateKind::kRestore ? "restore" : "update"},
      {"tool", Json{{"version", facts.tool_version}, {"sample_images", facts.sample_images}}},
      {"device", Json{{"path", device.path},
                      {"bus", BusName(device.bus_label)},
                      {"vendor", Trimmed(device.vendor)},
                      {"product", Trimmed(device.product)},
                      {"revision", Trimmed(device.revision)},
                      {"chip", ChipJson(device.identification)}}},
      {"firmware_before",
       facts.firmware_before ? Json(FirmwareVersionText(*facts.firmware_before)) : Json(nullptr)},
      {"version_offered", TextOrNull(facts.version_offered)},
      {"result", ResultJson(result)},
      {"duration_ms", facts.duration.count()},
      {"configuration_copy", TextOrNull(facts.configuration_copy)},
      {"restored_from", TextOrNull(facts.restored_from)},
      {"conversation", TextOrNull(facts.conversation)}};
}

// Lines are counted including blank ones, so a warning's line number matches the file as a text
// editor shows it.
std::vector<Json> ParseHistory(std::string_view text, std::vector<std::string>& warnings) {
  std::vector<Json> entries;
  std::size_t line_number = 0;
  while (!text.empty()) {
    ++line_number;
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // A final line without a newline still counts as a line and is parsed; the loop then ends on
    // the empty view.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // Lines of only spaces or carriage returns are skipped silently, without a warning.
    if (line.find_first_not_of(" \r") == std::string_view::npos) continue;
    std::optional<std::string> problem;
    Json entry;
    // An overlong line is rejected before parsing, so a damaged file cannot make the parser build
    // a huge value.
    if (line.size() > kMaxHistoryLineLength) {
      problem = "longer than " + std::to_string(kMaxHistoryLineLength) + " bytes";
    } else {
      // With exceptions off, malformed or truncated JSON comes back as a discarded value instead
      // of throwing.
      entry = Json::parse(line, nullptr, /*allow_exceptions=*/false);
      problem = entry.is_discarded() ? std::optional<std::string>("not JSON, or cut short")
                                     : EntryProblem(entry);
    }
    if (problem) {
      warnings.push_back(std::string(kHistoryFileName) + " line " + std::to_string(line_number) +
                         " is damaged and was skipped: " + *problem);
      continue;
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

// Example: limit 100, an 80-byte text ending in a newline and a 30-byte line exceed the limit, so
// keep is 50 - 30 = 20 and only the newest lines whose total is at most 20 bytes survive.
std::string RolledOver(std::string_view text, std::string_view line, std::size_t limit) {
  std::string start_line;
  // A last line that a cut-off write left without its end must not swallow the new one.
  if (!text.empty() && text.back() != '\n') start_line = "\n";
  if (text.size() + start_line.size() + line.size() <= limit) {
    return std::string(text) + start_line + std::string(line);
  }
  // Whole lines from the newest back, while they fit into half the limit beside the new one.
  const std::size_t keep = limit / 2 > line.size() ? limit / 2 - line.size() : 0;
  std::size_t start = text.size();
  while (start > 0) {
    // The line that ends just before `start` (a last line may lack its newline).
    const std::size_t search = text[start - 1] == '\n' ? start - 1 : start;
    const std::size_t newline = search == 0 ? std::string_view::npos : text.rfind('\n', search - 1);
    const std::size_t line_start = newline == std::string_view::npos ? 0 : newline + 1;
    // Stops at the first line that would push the kept tail past `keep`, so only whole lines are
    // kept.
    if (text.size() - line_start > keep) break;
    start = line_start;
  }
  std::string kept(text.substr(start));
  // The kept tail must end in a newline so the new line starts a line of its own.
  if (!kept.empty() && kept.back() != '\n') kept += '\n';
  return kept + std::string(line);
}

// The middle may hold only digits, 'T', 'Z' and '-', so an accepted name can contain no path
// separator or dot and cannot lead outside the folder.
bool IsConversationName(std::string_view name) {
  if (!name.starts_with(kConversationPrefix) || !name.ends_with(kConversationSuffix)) return false;
  const std::string_view middle =
      name.substr(kConversationPrefix.size(),
                  name.size() - kConversationPrefix.size() - kConversationSuffix.size());
  return !middle.empty() && std::all_of(middle.begin(), middle.end(), [](char c) {
    return (c >= '0' && c <= '9') || c == 'T' || c == 'Z' || c == '-';
  });
}

std::string HistoryEntryText(const Json& entry) {
  const Json& device = entry["device"];
  const Json& result = entry["result"];
  const Json chip = device.is_object() && device.contains("chip") ? device["chip"] : Json();
  // Anything other than an outcome of "complete" shows as a failure.
  std::string text = Field(entry, "time") + "  " + Field(entry, "kind") + "  " +
                     (Field(result, "outcome") == "complete" ? std::string(kUpdateCompleteText)
                                                             : std::string(kUpdateFailText)) +
                     "\n";
  text += "  device:    " + Field(device, "vendor") + " " + Field(device, "product") + " " +
          Field(device, "revision") + " (" + Field(device, "bus") + ", " + Field(device, "path") +
          ")";
  if (!Field(chip, "model").empty()) text += ", " + Field(chip, "model");
  text += "\n";
  const std::string before = Field(entry, "firmware_before");
  const std::string offered = Field(entry, "version_offered");
  if (!before.empty() || !offered.empty()) {
    text += "  firmware:  " + (before.empty() ? std::string("unknown") : before) + " -> " +
            (offered.empty() ? std::string("unknown") : offered) + "\n";
  }
  if (Field(result, "outcome") != "complete") {
    std::string where = "  stopped:   " + Field(result, "step");
    // Piece and attempt are left out when they are 0 or absent; Field gives numbers as JSON text,
    // hence the comparison with "0".
    if (Field(result, "piece") != "0" && !Field(result, "piece").empty()) {
      where += ", piece " + Field(result, "piece") + " of " + Field(result, "piece_count");
    }
    if (Field(result, "attempt") != "0" && !Field(result, "attempt").empty()) {
      where += ", attempt " + Field(result, "attempt");
    }
    text += where + "\n";
    if (!Field(result, "reason").empty()) text += "  reason:    " + Field(result, "reason") + "\n";
  }
  text += "  took:      " + Field(entry, "duration_ms") + " ms, tool " +
          Field(entry["tool"], "version") + "\n";
  if (!Field(entry, "configuration_copy").empty()) {
    text += "  kept copy: " + Field(entry, "configuration_copy") + "\n";
  }
  if (!Field(entry, "restored_from").empty()) {
    text += "  restored:  " + Field(entry, "restored_from") + "\n";
  }
  if (!Field(entry, "conversation").empty()) {
    text += "  conversation: " + Field(entry, "conversation") + "\n";
  }
  return text;
}

// Problems are collected rather than thrown; with no folder, a single problem is returned and
// nothing is written.
std::vector<std::string> FileUpdateHistory::Record(UpdateFacts facts, const UpdateResult& result,
                                                   std::string_view conversation) {
  std::vector<std::string> problems;
  if (folder_.empty()) {
    problems.push_back(std::string(kHistoryNotKeptIntro) + std::string(kNoStateFolderText));
    return problems;
  }
  // These two facts always come from the running tool, overriding whatever the caller passed.
  facts.tool_version = ToolVersion();
  facts.sample_images = FirmwareIsSample();
  std::string error;
  if (!conversation.empty()) {
    // The conversation is kept before the entry is built so the entry can name its file; if
    // keeping fails, the entry is still recorded without a conversation name.
    if (const auto name = KeepConversation(facts.started, conversation, error)) {
      facts.conversation = *name;
    } else {
      problems.push_back(std::string(kConversationNotKeptIntro) + error);
    }
  }
  // The replace handler keeps invalid UTF-8 in device texts from throwing; the trailing newline
  // ends the entry's line.
  const std::string line =
      HistoryEntry(facts, result).dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
  if (!Append(line, error)) problems.push_back(std::string(kHistoryNotKeptIntro) + error);
  return problems;
}

bool FileUpdateHistory::Append(const std::string& line, std::string& error) {
  std::string reason;
  if (!MakeStateFolder(folder_, reason)) {
    error = std::string(kCannotCreateFolderIntro) + PathText(folder_) + ": " + reason;
    return false;
  }
  const std::filesystem::path history = file();
  std::string text;
  // Reading up to four times the limit lets an oversized file be rolled over instead of refused.
  switch (ReadStateFile(history, kHistoryLimit * 4, text, reason)) {
    case ReadFileResult::kMissing:
      break;
    case ReadFileResult::kRead:
      // The file is rewritten when the line would take it past the limit or when its last line
      // lacks a newline; RolledOver restores the missing newline.
      if (text.size() + line.size() > kHistoryLimit || (!text.empty() && text.back() != '\n')) {
        if (!ReplaceStateFile(history, RolledOver(text, line, kHistoryLimit), reason)) {
          error = std::string(kCannotSaveFileIntro) + PathText(history) + ": " + reason;
          return false;
        }
        return true;
      }
      break;
    case ReadFileResult::kFailed:
      // A history far beyond its bound is no history of this tool's: it starts again.
      if (reason.starts_with("it is longer than")) {
        if (!ReplaceStateFile(history, line, reason)) {
          error = std::string(kCannotSaveFileIntro) + PathText(history) + ": " + reason;
          return false;
        }
        return true;
      }
      error = std::string(kCannotSaveFileIntro) + PathText(history) + ": " + reason;
      return false;
  }
  // Otherwise the line is appended as is.
  if (!AppendToFile(history, line, reason)) {
    error = std::string(kCannotSaveFileIntro) + PathText(history) + ": " + reason;
    return false;
  }
  return true;
}

// Example: if names for this second end in -001 and -004, first becomes 5. Names sort by time
// because the stamp sorts as text.
std::optional<std::string> FileUpdateHistory::KeepConversation(
    std::chrono::system_clock::time_point time, std::string_view conversation, std::string& error) {
  // The names sort by the time they were kept, and within one second by their counter, which
  // goes on after the last one kept: a number freed by a conversation that went is not taken
  // again, or the newest would sort first and be the next to go.
  const auto kept_names = [this] {
    std::vector<std::string> names;
    std::error_code failure;
    // Listing errors end the listing instead of throwing, so a failure just gives fewer names.
    for (std::filesystem::directory_iterator entry(folder_, failure), end; !failure && entry != end;
         entry.increment(failure)) {
      const std::string name = PathText(entry->path().filename());
      if (IsConversationName(name)) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::string stem = std::string(kConversationPrefix) + UtcFileStamp(time) + "-";
  int first = 1;
  for (const std::string& name : kept_names()) {
    const std::string number = name.starts_with(stem) ? name.substr(stem.size(), 3) : "";
    if (number.size() == 3 &&
        std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      // Exactly three digits keep stoi within range.
      first = std::max(first, std::stoi(number) + 1);
    }
  }
  const std::optional<std::filesystem::path> file =
      WriteStampedFile(folder_, kConversationPrefix, time, kConversationSuffix,
                       GzipCompress(conversation), error, first);
  if (!file) return std::nullopt;
  const std::vector<std::string> names = kept_names();
  // Written as i + kKeptConversations < size to avoid unsigned underflow; with 22 names, the two
  // oldest are removed.
  for (std::size_t i = 0; i + kKeptConversations < names.size(); ++i) {
    RemoveStateFile(folder_ / names[i]);
  }
  return PathText(file->filename());
}

// Without a folder or file there are no entries and no warning; entries are reversed so the newest
// comes first.
std::vector<Json> FileUpdateHistory::Entries(std::vector<std::string>& warnings) const {
  if (folder_.empty()) return {};
  std::string text;
  std::string error;
  switch (ReadStateFile(file(), kHistoryLimit * 4, text, error)) {
    case ReadFileResult::kMissing:
      return {};
    case ReadFileResult::kFailed:
      warnings.push_back(std::string(kCannotReadIntro) + PathText(file()) + ": " + error);
      return {};
    case ReadFileResult::kRead:
      break;
  }
  std::vector<Json> entries = ParseHistory(text, warnings);
  std::reverse(entries.begin(), entries.end());
  return entries;
}

std::optional<std::string> FileUpdateHistory::Conversation(std::string_view name,
                                                           std::string& error) const {
  // The name is checked before any path is built, so only a file in the state folder can be read.
  if (!IsConversationName(name)) {
    error = "\"" + std::string(name) + "\" is not the name of a kept conversation";
    return std::nullopt;
  }
  const std::filesystem::path path = folder_ / std::string(name);
  std::string compressed;
  switch (ReadStateFile(path, kMaxConversationFileSize, compressed, error)) {
    case ReadFileResult::kMissing:
      error = PathText(path) + " is no longer kept";
      return std::nullopt;
    case ReadFileResult::kFailed:
      error = std::string(kCannotReadIntro) + PathText(path) + ": " + error;
      return std::nullopt;
    case ReadFileResult::kRead:
      break;
  }
  std::string text;
  // Both the compressed file and its decompressed text are bounded, so a damaged or planted file
  // cannot take unbounded memory.
  if (!GzipDecompress(compressed, kMaxConversationSize, text, error)) {
    error = std::string(kCannotReadIntro) + PathText(path) + ": " + error;
    return std::nullopt;
  }
  return text;
}

std::optional<std::string> FileUpdateHistory::WriteReport(const std::vector<ListedDevice>& devices,
                                                          std::string& error) {
  std::vector<Json> found;
  for (const ListedDevice& device : devices) found.push_back(DeviceJson(device, std::nullopt));
  // The same time stamps both the report's contents and its file name.
  const auto now = std::chrono::system_clock::now();
  const std::string lines = SupportReportLines(*this, found, now);
  const std::optional<std::filesystem::path> file =
      WriteStampedFile(folder_, kReportPrefix, now, kReportSuffix, GzipCompress(lines), error);
  if (!file) return std::nullopt;
  // Older reports are trimmed only after a new one has been written.
  DropOldReports(folder_);
  return PathText(*file);
}

}  // namespace corvane
