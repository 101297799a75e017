/*
 * Formats UTC times for documents and file names from the calendar fields of a system_clock time,
 * and writes a new file in the state folder under a name built from a prefix, that stamp and a
 * three-digit counter. WriteStampedFile creates the folder first, then tries counters in order
 * until WriteNewFile makes a file that did not exist yet. An existing name moves it to the next
 * counter; any other failure ends the search. Every failure comes back as nullopt with the user's
 * message in `error`.
 */
#include "app/state_files.h"

#include <algorithm>
#include <cstdio>

#include "app/state_folder.h"
#include "app/window_texts.h"

namespace corvane {
namespace {

// The counter is printed as three digits with "%03d", so 999 is the last name for one prefix,
// second and suffix.
constexpr int kMaxFilesPerSecond = 999;

struct UtcFields {
  int year;
  unsigned month, day, hours, minutes, seconds;
};

// floor (not a cast) keeps times before the epoch on the right day. The day's start is subtracted
// and the rest is floored to whole seconds, so 12:34:56.7 gives 12, 34, 56.
UtcFields FieldsOf(std::chrono::system_clock::time_point time) {
  const auto day = std::chrono::floor<std::chrono::days>(time);
  const std::chrono::year_month_day date(day);
  const std::chrono::hh_mm_ss clock(std::chrono::floor<std::chrono::seconds>(time - day));
  return {static_cast<int>(date.year()),
          static_cast<unsigned>(date.month()),
          static_cast<unsigned>(date.day()),
          static_cast<unsigned>(clock.hours().count()),
          static_cast<unsigned>(clock.minutes().count()),
          static_cast<unsigned>(clock.seconds().count())};
}

}  // namespace

std::string UtcText(std::chrono::system_clock::time_point time) {
  const UtcFields f = FieldsOf(time);
  char text[48] = {};
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02u:%02u:%02uZ", f.year, f.month, f.day,
                f.hours, f.minutes, f.seconds);
  return text;
}

std::string UtcFileStamp(std::chrono::system_clock::time_point time) {
  const UtcFields f = FieldsOf(time);
  char text[48] = {};
  std::snprintf(text, sizeof text, "%04d%02u%02uT%02u%02u%02uZ", f.year, f.month, f.day, f.hours,
                f.minutes, f.seconds);
  return text;
}

std::optional<std::filesystem::path> WriteStampedFile(const std::filesystem::path& folder,
                                                      std::string_view prefix,
                                                      std::chrono::system_clock::time_point time,
                                                      std::string_view suffix,
                                                      std::string_view content, std::string& error,
                                                      int first) {
  if (folder.empty()) {
    error = kNoStateFolderText;
    return std::nullopt;
  }
  std::string reason;
  if (!MakeStateFolder(folder, reason)) {
    error = std::string(kCannotCreateFolderIntro) + PathText(folder) + ": " + reason;
    return std::nullopt;
  }
  // The stem is the same for every try, so only the counter tells two files of one second apart.
  const std::string stem = std::string(prefix) + UtcFileStamp(time);
  // A `first` of 0 or below still starts at "-001". With first = 3 the tries run "-003", "-004"
  // and so on.
  for (int count = std::max(first, 1); count <= kMaxFilesPerSecond; ++count) {
    char number[16] = {};
    std::snprintf(number, sizeof number, "-%03d", count);
    const std::filesystem::path file = folder / (stem + number + std::string(suffix));
    switch (WriteNewFile(file, content, reason)) {
      case NewFileResult::kWritten:
        return file;
      case NewFileResult::kExists:
        // The name is taken by an earlier file or another run: the next counter is tried.
        continue;
      case NewFileResult::kFailed:
        error = std::string(kCannotSaveFileIntro) + PathText(file) + ": " + reason;
        return std::nullopt;
    }
  }
  // Reached only when "-001" to "-999" (from `first` on) all exist. The message names the last
  // name tried.
  error = std::string(kCannotSaveFileIntro) +
          PathText(folder / (stem + "-999" + std::string(suffix))) + ": " +
          std::string(kEveryFileNameTakenText);
  return std::nullopt;
}

std::string PathText(const std::filesystem::path& path) {
  // u8string gives the path's UTF-8 bytes, which are copied into a plain std::string for the
  // messages.
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace corvane
