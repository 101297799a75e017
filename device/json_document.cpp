/*
 * Parses one JSON document strictly. A NUL byte is rejected before parsing. During parsing, a
 * callback keeps one set of key names per open object, on a stack, to notice a key named twice.
 */
#include "device/json_document.h"

#include <set>
#include <vector>

namespace corvane {

std::optional<nlohmann::json> ParseJsonDocument(std::string_view text, std::string& problem) {
  if (text.find('\0') != std::string_view::npos) {
    problem = "holds a NUL byte";
    return std::nullopt;
  }
  std::vector<std::set<std::string>> keys_of_open_objects;
  bool key_twice = false;
  const nlohmann::json::parser_callback_t note_keys =
      [&](int /*depth*/, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        switch (event) {
          case nlohmann::json::parse_event_t::object_start:
            keys_of_open_objects.emplace_back();
            break;
          case nlohmann::json::parse_event_t::key:
            // Only the innermost object's set is checked. So {"a":1,"b":{"a":2}} passes, while
            // {"a":1,"a":2} sets key_twice.
            if (!keys_of_open_objects.empty() &&
                !keys_of_open_objects.back().insert(parsed.get<std::string>()).second) {
              key_twice = true;
            }
            break;
          case nlohmann::json::parse_event_t::object_end:
            if (!keys_of_open_objects.empty()) keys_of_open_objects.pop_back();
            break;
          default:
            break;
        }
        return true;
      };
  nlohmann::json document =
      nlohmann::json::parse(text.begin(), text.end(), note_keys, /*allow_exceptions=*/false);
  // With exceptions off, a syntax error yields a discarded value. It is checked first, so bad JSON
  // reports "not JSON" even if a repeated key was already seen.
  if (document.is_discarded()) {
    problem = "not JSON";
    return std::nullopt;
  }
  if (key_twice) {
    problem = "names a key twice in one object";
    return std::nullopt;
  }
  return document;
}

}  // namespace corvane
