#pragma once

// Where the tool keeps what it saves for the user (the copies of configuration blocks), and the one
// way it writes a file there. One file per OS: state_folder_linux.cpp, state_folder_win32.cpp.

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

}  // namespace corvane
