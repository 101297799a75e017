#pragma once

// The update history: one entry for every update and restore that ran, from a window or from
// corvane-fw, with the conversation of the update kept beside it, so that a user who saw
// "Update Fail" has something to send to support.
//
// The entry is built by a pure function from what the update knew before it started and how it
// ended (UpdateFacts, UpdateResult). One JSON object on one line of history.jsonl:
//   {"format": "corvane-update-history", "version": 1, "time": "2024-05-01T12:34:56Z" (UTC, when
//    it started), "kind": "update" | "restore",
//    "tool": {"version": "1.0.0", "sample_images": bool},
//    "device": {"path", "bus": "USB" | "UASP" | "1394", "vendor", "product", "revision" (INQUIRY
//               texts, trailing blanks dropped), "chip": {"family", "model", "revision"}},
//    "firmware_before": "0.2.0.8" | null (the version the check read; a restore checks none),
//    "version_offered": "0212" | "02.14" (the version the offer names) | null,
//    "result": {"outcome": "complete" | "failed", "step": UpdateStepName, "attempt": 0 to 2,
//               "loader_mode": bool, "piece", "piece_count", "loader_try",
//               "request": {"command": "3b" (operation code), "end": "good" | "not_opened" |
//                           "platform" | "status", "status": SCSI status, "sense": "0b/00/00" |
//                           null, "length", "moved", "platform_error"} | null,
//               "difference_offset": number | null, "adapter_limit", "image_fault",
//               "battery_percent": number | null, "written": bool, "block_rewritten": bool,
//               "reason": the reason as the user was told it (empty for a complete update)},
//    "duration_ms": number, "configuration_copy": the copy of the configuration block kept, or
//    null, "restored_from": the copy a restore wrote back, or null,
//    "conversation": the file beside the history that holds the update's conversation, or null}
//
// The history is bounded: when an entry would take history.jsonl past kHistoryLimit bytes, the
// oldest entries go. The conversations (gzip-compressed traces, device/trace_recorder.h) are the
// last kKeptConversations; an entry whose conversation has gone keeps its name.
//
// Everything read back is treated as untrusted: a line that is not such an entry is skipped with a
// warning, and a conversation is only ever looked for under a name of the form this tool gives.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "update/update_result.h"

namespace corvane {

inline constexpr std::string_view kHistoryFormat = "corvane-update-history";
inline constexpr int kHistoryVersion = 1;
inline constexpr std::string_view kHistoryFileName = "history.jsonl";
inline constexpr std::size_t kHistoryLimit = 1024 * 1024;
inline constexpr std::size_t kKeptConversations = 20;
// No genuine entry comes near this; a longer line is damaged.
inline constexpr std::size_t kMaxHistoryLineLength = 64 * 1024;
// A kept conversation: an update of the largest image is well under 1 MiB compressed.
inline constexpr std::size_t kMaxConversationFileSize = 16 * 1024 * 1024;
inline constexpr std::size_t kMaxConversationSize = 256 * 1024 * 1024;

enum class UpdateKind { kUpdate, kRestore };

// The device as the update reached it.
struct HistoryDevice {
  std::string path;
  std::string bus_label;             // kBusLabelUsb, kBusLabelUasp or kBusLabel1394
  std::string vendor;                // INQUIRY vendor identification (8 characters)
  std::string product;               // INQUIRY product identification (16 characters)
  std::string revision;              // INQUIRY product revision level (4 characters)
  std::uint16_t identification = 0;  // IdentifyChip's result: family low, revision high
};

// What an entry holds besides the result.
struct UpdateFacts {
  UpdateKind kind = UpdateKind::kUpdate;
  std::chrono::system_clock::time_point started;
  std::chrono::milliseconds duration{0};
  std::string tool_version;
  bool sample_images = false;
  HistoryDevice device;
  std::optional<std::array<std::uint8_t, 4>> firmware_before;
  std::string version_offered;  // empty: none was offered
  std::string configuration_copy;
  std::string restored_from;
  std::string conversation;  // a file name beside the history; empty: none kept
};

// "2024-05-01T12:34:56Z".
std::string UtcText(std::chrono::system_clock::time_point time);
// "20240501T123456Z", for file names that sort by time.
std::string UtcFileStamp(std::chrono::system_clock::time_point time);

// The version that the offer for `family` names ("0212", "02.14"); empty for another family.
std::string_view OfferedVersionFor(std::uint8_t family);

// The entry, as described above. Pure.
nlohmann::ordered_json HistoryEntry(const UpdateFacts& facts, const UpdateResult& result);

// The entries of a history file's text, oldest first, each a JSON object that is an entry; a line
// that is not (not JSON, cut short, too long, of another format) is skipped, and `warnings` names
// it.
std::vector<nlohmann::ordered_json> ParseHistory(std::string_view text,
                                                 std::vector<std::string>& warnings);

// The history's text with `line` (ending in a newline) appended, dropping the oldest whole lines
// so that the text stays within `limit` bytes; when it rolls over it drops down to half the limit,
// so that not every later entry rewrites the file. Pure.
std::string RolledOver(std::string_view text, std::string_view line, std::size_t limit);

// Whether `name` is a conversation file name that this tool gives: a plain name, no folder.
bool IsConversationName(std::string_view name);

// An entry in a few lines of text, for `corvane-fw history`.
std::string HistoryEntryText(const nlohmann::ordered_json& entry);

struct ListedDevice;

// What a front end's flow asks after every update and restore. The flow knows the device and the
// result; the history adds the tool and where it keeps things.
class UpdateHistory {
 public:
  virtual ~UpdateHistory() = default;
  // Records the entry and keeps the conversation (the update's trace, as TraceRecorder wrote it).
  // Returns what went wrong, if anything, for the user to be told; an update's result stands
  // whatever becomes of its record.
  virtual std::vector<std::string> Record(UpdateFacts facts, const UpdateResult& result,
                                          std::string_view conversation) = 0;
  // Writes a support report (app/support_report.h) after a failed update in a window, listing
  // `devices` as the devices found (those of the last scan: a rescan would ask a device that has
  // just failed). The file's name, or nothing with the reason in `error`.
  virtual std::optional<std::string> WriteReport(const std::vector<ListedDevice>& devices,
                                                 std::string& error) = 0;
};

// The history in the user's state folder (app/state_folder.h).
class FileUpdateHistory final : public UpdateHistory {
 public:
  // `folder` is created when the first entry is recorded; an empty folder keeps nothing.
  explicit FileUpdateHistory(std::filesystem::path folder) : folder_(std::move(folder)) {}

  std::vector<std::string> Record(UpdateFacts facts, const UpdateResult& result,
                                  std::string_view conversation) override;
  std::optional<std::string> WriteReport(const std::vector<ListedDevice>& devices,
                                         std::string& error) override;

  // The entries, newest first; damaged lines skipped and named in `warnings`.
  std::vector<nlohmann::ordered_json> Entries(std::vector<std::string>& warnings) const;
  // The text of a kept conversation; nothing, with the reason, when it is gone or unreadable.
  std::optional<std::string> Conversation(std::string_view name, std::string& error) const;

  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path file() const { return folder_ / std::string(kHistoryFileName); }

 private:
  // Keeps the conversation in a new file; its name, or nothing with the reason.
  std::optional<std::string> KeepConversation(std::chrono::system_clock::time_point time,
                                              std::string_view conversation, std::string& error);
  bool Append(const std::string& line, std::string& error);

  std::filesystem::path folder_;
};

}  // namespace corvane
