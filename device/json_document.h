#pragma once

// One JSON document as this tool reads it from a file that others may have written (a trace line,
// a kept copy of a configuration block): stricter than JSON itself, so that no two readers can
// take one text for two different things.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// The document in `text`, or nullopt with `problem` saying why it is not one: not JSON, a NUL byte
// anywhere in it (a reader in C would take it for the end), or an object that names a key twice
// (a reader may take either value).
std::optional<nlohmann::json> ParseJsonDocument(std::string_view text, std::string& problem);

}  // namespace corvane
