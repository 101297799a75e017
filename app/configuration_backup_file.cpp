/*
 * Writes and reads the JSON copies of configuration blocks that are kept before an update writes.
 * Keep builds one document from a snapshot (chip family and revision, probe and INQUIRY answers,
 * the block and its CRC-32), stamps it with the injected clock's UTC time and writes it under a
 * fresh counter-suffixed name, remembering the path in last_kept_. ReadConfigurationBackup parses
 * such a file and stops at the first failed check, naming it in `problem`. ListBlocks scans the
 * folder for names with the family's prefix, newest first, and keeps only files that pass that
 * same reading and match the family and the kind of device path; List drops the blocks from that
 * result.
 */
#include "app/configuration_backup_file.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <vector>

#include "app/state_folder.h"
#include "app/window_texts.h"
#include "device/bridge_commands.h"
#include "device/chip_identification.h"
#include "device/device.h"
#include "device/hex.h"
#include "device/json_document.h"
#include "device/user_files.h"
#include "update/flash_programming.h"

namespace corvane {
namespace {

using Json = nlohmann::ordered_json;

// The counter runs from 001 to 999, so at most 999 copies can share one second's stamp before Keep
// gives up with every name taken.
constexpr int kMaxFilesPerSecond = 999;
// In standard INQUIRY data, vendor (8 bytes), product (16) and revision (4) start at byte 8, so 8
// + 16 + 4 gives 28 bytes.
constexpr std::size_t kIdentificationOffset = 8;  // INQUIRY vendor, product and revision
constexpr std::size_t kIdentificationLength = 28;

// Copies are named after the chip, so that a folder listing tells them apart.
std::string FilePrefix(std::uint8_t family) {
  // ListBlocks finds copies only by this prefix, so a copy is listed only for the family it was
  // named after; an unknown family such as 5 gets "family5-configuration-".
  if (family == kFamilyKtb716) return "ktb716-configuration-";
  if (family == kFamilyKtb704) return "ktb704-configuration-";
  return "family" + std::to_string(family) + "-configuration-";
}

struct UtcStamp {
  std::string file;  // 20240501T123456Z
  std::string text;  // 2024-05-01T12:34:56Z
};

// Flooring to days gives the date, and flooring the rest to seconds drops any fraction, so both
// stamps truncate rather than round; system_clock time is written as UTC, hence the trailing Z.
UtcStamp StampOf(std::chrono::system_clock::time_point time) {
  const auto day = std::chrono::floor<std::chrono::days>(time);
  const std::chrono::year_month_day date(day);
  const std::chrono::hh_mm_ss clock(std::chrono::floor<std::chrono::seconds>(time - day));
  const int year = static_cast<int>(date.year());
  const unsigned month = static_cast<unsigned>(date.month());
  const unsigned day_of_month = static_cast<unsigned>(date.day());
  const auto hours = static_cast<unsigned>(clock.hours().count());
  const auto minutes = static_cast<unsigned>(clock.minutes().count());
  const auto seconds = static_cast<unsigned>(clock.seconds().count());
  char file[32] = {};
  char text[32] = {};
  std::snprintf(file, sizeof file, "%04d%02u%02uT%02u%02u%02uZ", year, month, day_of_month, hours,
                minutes, seconds);
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02u:%02u:%02uZ", year, month, day_of_month,
                hours, minutes, seconds);
  return {file, text};
}

// Eight zero-padded lower-case hex digits, e.g. a CRC of 0x1A2B reads "00001a2b"; the reader
// lowercases the file's text before comparing with this.
std::string ChecksumText(std::span<const std::uint8_t> block) {
  char text[16] = {};
  std::snprintf(text, sizeof text, "%08lx", static_cast<unsigned long>(Crc32(block)));
  return text;
}

// Empty for any other family, which Document writes as a null "model".
std::string ModelName(std::uint8_t family) {
  if (family == kFamilyKtb716) return "KTB716";
  if (family == kFamilyKtb704) return "KTB704";
  return {};
}

// INQUIRY vendor, product and revision as they stand, with anything unprintable as '?'.
std::string IdentificationText(std::span<const std::uint8_t> inquiry) {
  std::string text;
  for (std::size_t i = kIdentificationOffset;
       i < inquiry.size() && i < kIdentificationOffset + kIdentificationLength; ++i) {
    const std::uint8_t byte = inquiry[i];
    text += byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '?';
  }
  return text;
}

// ordered_json keeps the keys in insertion order. Without INQUIRY data both "inquiry" and
// "identification" are written as null, which the reader accepts.
Json Document(const ConfigurationSnapshot& snapshot, const std::string& saved) {
  const std::uint8_t family = ChipFamilyOf(snapshot.chip_identification);
  Json document;
  document["format"] = kBackupFormat;
  document["version"] = kBackupVersion;
  document["saved"] = saved;
  document["device_path"] = std::string(snapshot.device_path);
  const std::string model = ModelName(family);
  document["chip"] = {{"family", family},
                      {"model", model.empty() ? Json(nullptr) : Json(model)},
                      {"revision", ChipRevisionOf(snapshot.chip_identification)}};
  document["probe"] = HexEncode(snapshot.probe);
  if (snapshot.inquiry.empty()) {
    document["inquiry"] = nullptr;
    document["identification"] = nullptr;
  } else {
    document["inquiry"] = HexEncode(snapshot.inquiry);
    document["identification"] = IdentificationText(snapshot.inquiry);
  }
  document["block_address"] = kConfigurationBlockAddress;
  document["block"] = HexEncode(snapshot.block);
  document["block_crc32"] = ChecksumText(snapshot.block);
  return document;
}

// Returns a pointer into `object`, or null when the key is absent.
const nlohmann::json* Field(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// Leaves `value` untouched when the key is missing or not a string, so a null "identification"
// leaves the kept text empty.
bool StringField(const nlohmann::json& object, const char* key, std::string& value) {
  const nlohmann::json* field = Field(object, key);
  if (field == nullptr || !field->is_string()) return false;
  value = field->get<std::string>();
  return true;
}

// Sets the problem and yields nullopt in one statement, so each check can refuse in a single
// return.
std::optional<KeptConfiguration> Refuse(BackupFileProblem& problem, BackupFileProblem why) {
  problem = why;
  return std::nullopt;
}

}  // namespace

// Copies the UTF-8 bytes of the path, so a non-ASCII name keeps its UTF-8 form whatever the
// platform's narrow encoding.
std::string PathText(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// kNone has no text and yields an empty view.
std::string_view BackupFileProblemText(BackupFileProblem problem) {
  switch (problem) {
    case BackupFileProblem::kUnreadable:
      return kBackupUnreadableText;
    case BackupFileProblem::kMalformed:
      return kBackupMalformedText;
    case BackupFileProblem::kWrongFamily:
      return kBackupWrongFamilyText;
    case BackupFileProblem::kWrongSize:
      return kBackupWrongSizeText;
    case BackupFileProblem::kBadChecksum:
      return kBackupBadChecksumText;
    case BackupFileProblem::kErased:
      return kBackupErasedText;
    case BackupFileProblem::kBlank:
      return kBackupBlankText;
    case BackupFileProblem::kDisagrees:
      return kBackupDisagreesText;
    case BackupFileProblem::kNone:
      break;
  }
  return {};
}

std::optional<KeptConfiguration> ReadConfigurationBackup(const std::filesystem::path& file,
                                                         BackupFileProblem& problem,
                                                         std::string* unreadable_reason) {
  // Reset first, so a successful read leaves kNone.
  problem = BackupFileProblem::kNone;
  std::string refusal;
  const std::optional<std::string> text = ReadUserFile(file, kMaxBackupFileSize, refusal);
  if (!text) {
    if (unreadable_reason != nullptr) *unreadable_reason = refusal;
    return Refuse(problem, BackupFileProblem::kUnreadable);
  }
  // The block goes into a bridge: a document that two readers could take differently is none.
  std::string not_a_document;
  const std::optional<nlohmann::json> parsed = ParseJsonDocument(*text, not_a_document);
  // Valid JSON that is not an object, such as an array, is malformed.
  if (!parsed || !parsed->is_object()) return Refuse(problem, BackupFileProblem::kMalformed);
  const nlohmann::json& document = *parsed;

  KeptConfiguration kept;
  std::string format;
  std::string block_text;
  std::string checksum;
  const nlohmann::json* version = Field(document, "version");
  const nlohmann::json* chip = Field(document, "chip");
  const nlohmann::json* family =
      chip != nullptr && chip->is_object() ? Field(*chip, "family") : nullptr;
  // Every required field is checked before anything else. "version" must be an integer exactly
  // equal to kBackupVersion, and the family must be a non-negative integer, so a negative or
  // fractional family counts as malformed, not as the wrong family.
  if (!StringField(document, "format", format) || format != kBackupFormat || version == nullptr ||
      !version->is_number_integer() || version->get<std::int64_t>() != kBackupVersion ||
      !StringField(document, "saved", kept.saved) ||
      !StringField(document, "device_path", kept.device_path) ||
      !StringField(document, "block", block_text) ||
      !StringField(document, "block_crc32", checksum) || family == nullptr ||
      !family->is_number_unsigned()) {
    return Refuse(problem, BackupFileProblem::kMalformed);
  }
  // The result is ignored: identification is optional.
  StringField(document, "identification", kept.identification);  // null when INQUIRY failed

  // Any other family, even a known KTB704, is refused here, before the block is decoded.
  if (family->get<std::uint64_t>() != kFamilyKtb716) {
    return Refuse(problem, BackupFileProblem::kWrongFamily);
  }
  kept.family = kFamilyKtb716;
  std::vector<std::uint8_t> block;
  // Text that is not hex is malformed, while hex of the wrong length is reported as the wrong
  // size.
  if (!HexDecode(block_text, block)) return Refuse(problem, BackupFileProblem::kMalformed);
  if (block.size() != kConfigurationBlockSize) {
    return Refuse(problem, BackupFileProblem::kWrongSize);
  }
  // Only A to F are lowercased, so an upper-case checksum in the file still matches ChecksumText's
  // form.
  std::string lower_checksum = checksum;
  std::transform(lower_checksum.begin(), lower_checksum.end(), lower_checksum.begin(), [](char c) {
    return c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  if (lower_checksum != ChecksumText(block)) {
    return Refuse(problem, BackupFileProblem::kBadChecksum);
  }
  // An erased block is reported as erased, not as blank.
  if (IsErasedBlock(block)) return Refuse(problem, BackupFileProblem::kErased);
  if (std::all_of(block.begin(), block.end(), [](std::uint8_t byte) { return byte == 0; })) {
    return Refuse(problem, BackupFileProblem::kBlank);
  }
  // A checksum only shows that the block is the one that was saved, not that it is an
  // enclosure's: it must name the device that the file says it was read from, by what that device
  // answered when the copy was kept.
  std::string probe_text;
  std::string inquiry_text;
  std::vector<std::uint8_t> probe;
  std::vector<std::uint8_t> inquiry;
  // The probe answer is required, but the INQUIRY data may be missing or null, in which case an
  // empty `inquiry` goes to BlockAgreesWithDevice.
  if (!StringField(document, "probe", probe_text) || !HexDecode(probe_text, probe)) {
    return Refuse(problem, BackupFileProblem::kMalformed);
  }
  if (StringField(document, "inquiry", inquiry_text) && !HexDecode(inquiry_text, inquiry)) {
    return Refuse(problem, BackupFileProblem::kMalformed);
  }
  if (!BlockAgreesWithDevice(block, probe, inquiry)) {
    return Refuse(problem, BackupFileProblem::kDisagrees);
  }
  // Filled only after every check has passed.
  std::copy(block.begin(), block.end(), kept.block.begin());
  return kept;
}

std::optional<std::string> FileConfigurationBackup::Keep(const ConfigurationSnapshot& snapshot,
                                                         std::string& error) {
  // An empty folder keeps nothing and reports that there is no state folder.
  if (folder_.empty()) {
    error = kNoStateFolderText;
    return std::nullopt;
  }
  std::string failure;
  if (!CreateStateFolder(folder_, failure)) {
    error = std::string(kCannotCreateFolderIntro) + PathText(folder_) + ": " + failure;
    return std::nullopt;
  }
  // The time is read once, so every name tried carries the same stamp and the file's "saved" text
  // matches its name.
  const UtcStamp stamp = StampOf(now_());
  // The replace handler writes bytes that are not UTF-8 in strings such as the device path as
  // replacement characters instead of throwing.
  const std::string content =
      Document(snapshot, stamp.text).dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
  const std::string prefix = FilePrefix(ChipFamilyOf(snapshot.chip_identification)) + stamp.file;
  // A name already taken moves on to the next counter, while any other write failure stops at once
  // with its reason.
  for (int count = 1; count <= kMaxFilesPerSecond; ++count) {
    char suffix[16] = {};
    std::snprintf(suffix, sizeof suffix, "-%03d.json", count);
    const std::filesystem::path file = folder_ / (prefix + suffix);
    std::string reason;
    switch (WriteNewFile(file, content, reason)) {
      case NewFileResult::kWritten:
        // Set only when a file was written.
        last_kept_ = PathText(file);
        return last_kept_;
      case NewFileResult::kExists:
        continue;
      case NewFileResult::kFailed:
        error = std::string(kCannotSaveFileIntro) + PathText(file) + ": " + reason;
        return std::nullopt;
    }
  }
  // The message names the last name that was tried.
  error = std::string(kCannotSaveFileIntro) + PathText(folder_ / (prefix + "-999.json")) + ": " +
          std::string(kEveryFileNameTakenText);
  return std::nullopt;
}

std::vector<KeptBlock> FileConfigurationBackup::ListBlocks(std::uint8_t family,
                                                           std::string_view device_path) {
  std::vector<KeptBlock> copies;
  if (folder_.empty()) return copies;
  const std::string prefix = FilePrefix(family);
  std::vector<std::filesystem::path> files;
  std::error_code failure;
  // An iterator error ends the scan quietly, returning the copies from files found before it.
  for (std::filesystem::directory_iterator entry(folder_, failure), end; !failure && entry != end;
       entry.increment(failure)) {
    // Others may put anything here: only regular files are copies.
    std::error_code not_known;
    // Entries whose type cannot be read are skipped along with directories and links to other
    // kinds.
    if (!entry->is_regular_file(not_known)) continue;
    const std::string name = PathText(entry->path().filename());
    if (name.starts_with(prefix) && name.ends_with(".json")) files.push_back(entry->path());
  }
  // The names carry the time they were kept: the greatest is the newest.
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return b < a; });
  for (const std::filesystem::path& file : files) {
    BackupFileProblem problem = BackupFileProblem::kNone;
    // Files that fail any check are skipped silently.
    const std::optional<KeptConfiguration> kept = ReadConfigurationBackup(file, problem);
    // A copy taken from a simulated device is offered only for a simulated device path, and one
    // from a real device only for a real one.
    if (kept && kept->family == family &&
        IsSimulatedDevicePath(kept->device_path) == IsSimulatedDevicePath(device_path)) {
      copies.push_back(KeptBlock{
          KeptCopy{PathText(file), kept->saved, ConfigurationBlockProductText(kept->block),
                   ConfigurationBlockSerialText(kept->block)},
          kept->block});
    }
  }
  return copies;
}

std::vector<KeptCopy> FileConfigurationBackup::List(std::uint8_t family,
                                                    std::string_view device_path) {
  std::vector<KeptCopy> copies;
  // Moves each copy out of its KeptBlock and drops the block bytes.
  for (KeptBlock& kept : ListBlocks(family, device_path)) copies.push_back(std::move(kept.copy));
  return copies;
}

}  // namespace corvane
