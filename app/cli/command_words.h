#pragma once

// How corvane-fw tells the command word in its arguments from the options around it, and names the
// nearest command when a word is none of them. Pure, for the parser in main.cpp.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace corvane::cli {

// The commands, as typed.
inline constexpr std::string_view kCommandNames[] = {"list",           "check",   "update",
                                                     "restore-config", "history", "report"};
// The options before the command that take a value as the next word.
inline constexpr std::string_view kOptionsWithValues[] = {"--simulate", "--replay", "--trace",
                                                          "--simulate-power", "--simulate-pace"};

// The first word of `arguments` (without the program's name) that is neither an option nor the
// value of one: the word that names the command. nullopt when there is none.
std::optional<std::string> CommandWord(std::span<const std::string> arguments);

// The command nearest to `word` by edit distance (letters inserted, removed or changed), when it
// is close enough to be what was meant: at most two edits, and fewer than the word is long.
std::optional<std::string_view> NearestCommand(std::string_view word);

// The message for a word that names no command.
std::string UnknownCommandMessage(std::string_view word);

// True when the arguments ask for JSON (--json anywhere): a usage error is then a document too.
bool AsksForJson(std::span<const std::string> arguments);

}  // namespace corvane::cli
