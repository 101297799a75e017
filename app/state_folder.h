#pragma once

// Where the tool keeps what it saves for the user (the copies of configuration blocks, the update
// history and the kept conversations), and the ways it writes and reads a file there. Everything
// there is the user's alone: the folder is created for the user only (0700 on Linux), every file
// is created for the user only (0600), and a file is only ever a regular one, never reached through
// a link, so that nobody can make the tool write where it should not, nor feed it another file.
// One file per OS: state_folder_linux.cpp, state_folder_win32.cpp.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace corvane {

// Linux: $XDG_STATE_HOME/corvane when XDG_STATE_HOME is an absolute path, else
// $HOME/.local/state/corvane (the home folder from the user database when HOME is unset).
// Windows: %LOCALAPPDATA%\Corvane. Empty when the environment names no such place.
std::filesystem::path UserStateFolder();

// Creates `folder` and the folders above it that are missing, each readable by the user alone where
// the OS allows it; folders that exist are left as they are. False, with the system's reason in
// `error`, when one cannot be created.
bool CreateStateFolder(const std::filesystem::path& folder, std::string& error);

enum class NewFileResult { kWritten, kExists, kFailed };

// Creates `file`, which must not exist yet, and writes `content` into it, so that two runs can
// never write one file. Only the user may read it where the OS allows it. kFailed (with the
// system's reason in `error`, and no file left behind) when it could not be created or written.
NewFileResult WriteNewFile(const std::filesystem::path& file, std::string_view content,
                           std::string& error);

// Creates `folder` (and what is missing above it) for the user only; a folder that exists must be
// a folder, not a link to one, and is left for the user only. False, with the reason, otherwise.
bool MakeStateFolder(const std::filesystem::path& folder, std::string& error);

// Appends `content` to `file`, creating it for the user only when missing. Refuses (false, with
// the reason) a file that is a link or not a regular file.
bool AppendToFile(const std::filesystem::path& file, std::string_view content, std::string& error);

// Puts `content` in place of `file` whole or not at all: written into a new file beside it, then
// renamed over it. Refuses a `file` that is a link or not a regular file.
bool ReplaceStateFile(const std::filesystem::path& file, std::string_view content,
                      std::string& error);

enum class ReadFileResult { kRead, kMissing, kFailed };

// Reads `file` whole when it is a regular file, not a link, of at most `max_size` bytes;
// kMissing when there is none; kFailed with the reason otherwise.
ReadFileResult ReadStateFile(const std::filesystem::path& file, std::size_t max_size,
                             std::string& content, std::string& error);

// Removes `file` when it is a regular file or a link (the link itself); false otherwise.
bool RemoveStateFile(const std::filesystem::path& file);

}  // namespace corvane
