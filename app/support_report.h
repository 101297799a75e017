#pragma once

// The report a user sends to support: one gzip-compressed JSON Lines file, readable with
// `zcat FILE | jq`. Its lines, each an object with a "kind":
//   {"kind": "report", "format": "corvane-support-report", "version": 1, "created": UTC,
//    "tool": {"version", "sample_images"}, "os": OsVersionText(), "state_folder": path}
//   {"kind": "device", "device": DeviceJson}: each device found now
//   {"kind": "history", "entry": an entry of the update history (app/update_history.h)}: the
//    last kReportEntries, newest first, each followed by
//   {"kind": "conversation", "file": its name, "record": a line of the trace}: every line of its
//    kept conversation, in order; a replay of an update that support runs takes them:
//      zcat FILE | jq -c 'select(.kind=="conversation" and .file=="NAME") | .record' > t.jsonl
//      corvane-fw update --yes --replay t.jsonl
//   {"kind": "warning", "text": ...}: a damaged history line or a conversation that is gone.
// It holds the configuration blocks, serial numbers included, that the conversations carry;
// nothing sends it anywhere.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

class FileUpdateHistory;

inline constexpr std::string_view kReportFormat = "corvane-support-report";
inline constexpr int kReportVersion = 1;
inline constexpr std::size_t kReportEntries = 20;
// The reports a window writes after failures, in the state folder: the newest few stay.
inline constexpr std::string_view kReportPrefix = "report-";
inline constexpr std::string_view kReportSuffix = ".jsonl.gz";
inline constexpr std::size_t kKeptReports = 5;

// The report's lines, not yet compressed, with `devices` (DeviceJson objects) as the devices
// found now.
std::string SupportReportLines(const FileUpdateHistory& history,
                               const std::vector<nlohmann::ordered_json>& devices,
                               std::chrono::system_clock::time_point now);

// Writes `lines` compressed into the new file `file`; refuses one that exists. False, with the
// reason, when it cannot.
bool WriteReportFile(const std::filesystem::path& file, std::string_view lines, std::string& error);

// Removes all but the newest kKeptReports reports in `folder`.
void DropOldReports(const std::filesystem::path& folder);

}  // namespace corvane
