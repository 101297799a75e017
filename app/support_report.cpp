/*
 * Builds the support report as JSON Lines text, writes it gzip-compressed to a new file, and
 * prunes older saved reports. SupportReportLines emits a header, the devices, the history's
 * warnings, then each kept history entry followed by its conversation's lines. Every line passes
 * through Line, so each is one compact JSON object.
 */
#include "app/support_report.h"

#include <algorithm>

#include "app/os_version.h"
#include "app/state_files.h"
#include "app/state_folder.h"
#include "app/tool_version.h"
#include "app/update_history.h"
#include "device/gzip.h"
#include "update/sample_firmware_guard.h"

namespace corvane {
namespace {

using Json = nlohmann::ordered_json;

std::string Line(const Json& object) {
  // Indent -1 keeps the object on one line. The replace handler substitutes invalid UTF-8 instead
  // of throwing, so a damaged string still yields a line.
  return object.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::string Warning(std::string_view text) {
  return Line(Json{{"kind", "warning"}, {"text", text}});
}

// The lines of one kept conversation, each as the trace holds it; a line that is not a JSON
// object is left out with a warning.
std::string ConversationLines(const FileUpdateHistory& history, const std::string& name) {
  std::string error;
  const std::optional<std::string> text = history.Conversation(name, error);
  if (!text) return Warning(error);
  std::string lines;
  std::size_t skipped = 0;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    // With no newline left, substr takes the rest and rest becomes empty, ending the loop; a
    // trailing newline adds no empty line.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    // Lines holding only spaces or carriage returns are skipped without being counted as damaged.
    if (line.find_first_not_of(" \r") == std::string_view::npos) continue;
    const Json record = Json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (record.is_discarded() || !record.is_object()) {
      ++skipped;
      continue;
    }
    lines += Line(Json{{"kind", "conversation"}, {"file", name}, {"record", record}});
  }
  if (skipped > 0) {
    lines += Warning(name + ": " + std::to_string(skipped) +
                     " damaged lines were left out; it no longer replays whole");
  }
  return lines;
}

}  // namespace

std::string SupportReportLines(const FileUpdateHistory& history, const std::vector<Json>& devices,
                               std::chrono::system_clock::time_point now) {
  std::string lines =
      Line(Json{{"kind", "report"},
                {"format", kReportFormat},
                {"version", kReportVersion},
                {"created", UtcText(now)},
                {"tool", Json{{"version", ToolVersion()}, {"sample_images", FirmwareIsSample()}}},
                {"os", OsVersionText()},
                {"state_folder", PathText(history.folder())}});
  for (const Json& device : devices) lines += Line(Json{{"kind", "device"}, {"device", device}});
  std::vector<std::string> warnings;
  const std::vector<Json> entries = history.Entries(warnings);
  for (const std::string& warning : warnings) lines += Warning(warning);
  // Only the first kReportEntries entries are written, in the order Entries returns them.
  for (std::size_t i = 0; i < entries.size() && i < kReportEntries; ++i) {
    lines += Line(Json{{"kind", "history"}, {"entry", entries[i]}});
    // An entry read back may lack any key that the listing does not need.
    const auto conversation = entries[i].find("conversation");
    if (conversation != entries[i].end() && conversation->is_string()) {
      lines += ConversationLines(history, conversation->get<std::string>());
    }
  }
  return lines;
}

bool WriteReportFile(const std::filesystem::path& file, std::string_view lines,
                     std::string& error) {
  switch (WriteNewFile(file, GzipCompress(lines), error)) {
    case NewFileResult::kWritten:
      return true;
    case NewFileResult::kExists:
      error = PathText(file) + " exists already; name another file";
      return false;
    case NewFileResult::kFailed:
      error = PathText(file) + ": " + error;
      return false;
  }
  return false;
}

void DropOldReports(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code failure;
  // An error opening or advancing the iterator ends the loop; the names already gathered are still
  // pruned.
  for (std::filesystem::directory_iterator entry(folder, failure), end; !failure && entry != end;
       entry.increment(failure)) {
    const std::string name = PathText(entry->path().filename());
    if (name.starts_with(kReportPrefix) && name.ends_with(kReportSuffix)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  // Keeps the last kKeptReports names in text order; with 7 names and 5 kept, indexes 0 and 1 are
  // removed. Adding instead of subtracting avoids unsigned wrap when fewer names exist.
  for (std::size_t i = 0; i + kKeptReports < names.size(); ++i) {
    RemoveStateFile(folder / names[i]);
  }
}

}  // namespace corvane
