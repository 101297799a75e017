/*
 * Picks the command word out of the arguments by skipping options and the values of those listed
 * in kOptionsWithValues. A word after "--" is taken as it stands. For a word that names no
 * command, UnknownCommandMessage asks NearestCommand, which compares the word with every command
 * by edit distance and suggests the closest one only when it is near enough.
 */
#include "app/cli/command_words.h"

#include <algorithm>
#include <vector>

namespace corvane::cli {
namespace {

// Edit distance kept in a single row: row[j] holds the distance from a's first i letters to b's
// first j, and `diagonal` holds the previous row's row[j-1]. For example, "chek" against "check"
// gives 1.
std::size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      // Deletion, insertion, and change or match, in that order.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

bool TakesValue(std::string_view option) {
  return std::find(std::begin(kOptionsWithValues), std::end(kOptionsWithValues), option) !=
         std::end(kOptionsWithValues);
}

}  // namespace

std::optional<std::string> CommandWord(std::span<const std::string> arguments) {
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& word = arguments[i];
    if (word == "--")
      return i + 1 < arguments.size() ? std::optional(arguments[i + 1]) : std::nullopt;
    if (word.starts_with("-")) {
      // "--simulate nvme-outdated" takes the next word; "--simulate=nvme-outdated" does not.
      if (TakesValue(word)) ++i;
      continue;
    }
    return word;
  }
  return std::nullopt;
}

std::optional<std::string_view> NearestCommand(std::string_view word) {
  std::optional<std::string_view> nearest;
  std::size_t best = 0;
  for (std::string_view name : kCommandNames) {
    const std::size_t distance = EditDistance(word, name);
    // The comparison is strict, so among equally near commands the one listed first wins.
    if (!nearest || distance < best) {
      nearest = name;
      best = distance;
    }
  }
  // For example, "lst" is 1 from "list" and is suggested, while "x" is at least 3 from every
  // command and is not. An empty word is never matched, since any distance is at least 0.
  if (best > 2 || best >= word.size()) return std::nullopt;
  return nearest;
}

std::string UnknownCommandMessage(std::string_view word) {
  std::string message = "unknown command \"" + std::string(word) + "\"";
  if (const std::optional<std::string_view> nearest = NearestCommand(word)) {
    message += "; did you mean \"" + std::string(*nearest) + "\"?";
  } else {
    message += "; the commands are list, check, update and restore-config";
  }
  return message;
}

bool AsksForJson(std::span<const std::string> arguments) {
  return std::find(arguments.begin(), arguments.end(), "--json") != arguments.end();
}

}  // namespace corvane::cli
