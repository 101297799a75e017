#pragma once

// What every kind of file the tool keeps in the user's state folder shares: UTC times as their
// documents and their names give them, and a new file under a name that carries the time and a
// counter, so that names sort by the time they were written and two runs never share one.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// "2024-05-01T12:34:56Z".
std::string UtcText(std::chrono::system_clock::time_point time);
// "20240501T123456Z".
std::string UtcFileStamp(std::chrono::system_clock::time_point time);

// Creates `folder` for the user only (MakeStateFolder), then a new file named
// <prefix><UtcFileStamp(time)>-<001 to 999><suffix> in it holding `content`, the counter from
// `first` on. The file, or nothing with the reason as the user is told it.
std::optional<std::filesystem::path> WriteStampedFile(const std::filesystem::path& folder,
                                                      std::string_view prefix,
                                                      std::chrono::system_clock::time_point time,
                                                      std::string_view suffix,
                                                      std::string_view content, std::string& error,
                                                      int first = 1);

// A path as UTF-8 text, for messages and documents.
std::string PathText(const std::filesystem::path& path);

}  // namespace corvane
