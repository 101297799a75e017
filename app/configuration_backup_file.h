#pragma once

// The copies of KTB716 configuration blocks that updates keep before they write anything, one file
// each in a folder (the user's state folder, app/state_folder.h), and the reading of such a file
// for a restore (corvane-fw restore-config).
//
// File name: ktb716-configuration-<UTC time as 20240501T123456Z>-<001 to 999>.json, the counter
// making it new; names sort by the time they were kept. Content, one JSON document:
//   {"format": "corvane-configuration-backup", "version": 1,
//    "saved": "2024-05-01T12:34:56Z", "device_path": the path the update used,
//    "chip": {"family": 22, "model": "KTB716", "revision": 1},
//    "probe": the probe answer as hex, "inquiry": the standard INQUIRY data as hex, or null,
//    "identification": INQUIRY vendor, product and revision as text (28 characters), or null,
//    "block_address": 69632, "block": the 512 bytes as hex (lower case),
//    "block_crc32": CRC-32 of the 512 bytes as 8 hex digits}

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "update/configuration_backup.h"

namespace corvane {

inline constexpr std::string_view kBackupFormat = "corvane-configuration-backup";
inline constexpr int kBackupVersion = 1;

// A copy read back from its file.
struct KeptConfiguration {
  ConfigurationBlock block{};
  std::uint8_t family = 0;
  std::string saved;           // UTC, as written
  std::string device_path;     // the device it was read from
  std::string identification;  // INQUIRY vendor, product and revision; empty when unknown
};

enum class BackupFileProblem {
  kNone,
  kUnreadable,   // the file cannot be opened or read
  kMalformed,    // not such a document, or a field missing or of the wrong kind
  kWrongFamily,  // a copy from a bridge other than a KTB716
  kWrongSize,    // the block is not 512 bytes long
  kBadChecksum,  // the block does not match its checksum
  kErased,       // every byte of the block is 0xFF: no enclosure's own
  kBlank,        // every byte of the block is zero: no enclosure's own either
  // The block does not agree with the rest of its own file: its USB identifiers or its INQUIRY
  // vendor and product texts are not those of the probe answer and the INQUIRY data kept with it.
  kDisagrees,
};

// Why a file cannot be restored, as the user is told (app/window_texts.h).
std::string_view BackupFileProblemText(BackupFileProblem problem);

// No copy comes near this: one is under 2 KiB.
inline constexpr std::uint64_t kMaxBackupFileSize = 64 * 1024;

// Reads and checks a kept copy: only a KTB716's whole block whose checksum matches, neither erased
// nor blank, and that agrees with the probe answer and INQUIRY data kept with it; from a regular
// file of at most kMaxBackupFileSize bytes holding one JSON document with no NUL byte and no key
// twice (device/json_document.h). For kUnreadable, `unreadable_reason` (when given) says why, as
// the part of a sentence after the file's name (device/user_files.h).
std::optional<KeptConfiguration> ReadConfigurationBackup(const std::filesystem::path& file,
                                                         BackupFileProblem& problem,
                                                         std::string* unreadable_reason = nullptr);

// A path as UTF-8 text, for messages and the JSON document.
std::string PathText(const std::filesystem::path& path);

class FileConfigurationBackup final : public ConfigurationBackup {
 public:
  using Now = std::function<std::chrono::system_clock::time_point()>;

  // `folder` is created when the first copy is kept (CreateStateFolder); an empty folder keeps
  // nothing.
  explicit FileConfigurationBackup(
      std::filesystem::path folder, Now now = [] { return std::chrono::system_clock::now(); })
      : folder_(std::move(folder)), now_(std::move(now)) {}

  std::optional<std::string> Keep(const ConfigurationSnapshot& snapshot,
                                  std::string& error) override;
  std::vector<KeptCopy> List(std::uint8_t family, std::string_view device_path) override;
  std::vector<KeptBlock> ListBlocks(std::uint8_t family, std::string_view device_path) override;

  // The file of the last copy kept; empty when none was.
  const std::string& last_kept() const { return last_kept_; }

 private:
  std::filesystem::path folder_;
  Now now_;
  std::string last_kept_;
};

}  // namespace corvane
