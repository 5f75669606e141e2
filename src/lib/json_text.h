// A small JSON reader that turns a whole text into a tree, and JSON string quoting.
//
// Made for trusted, small inputs: the configuration record embedded at build time, and the
// values the window shell builds its replies from. It is not the label agent's strict body
// reader (that one decodes straight into records and reports its own error texts).
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelk {

struct JsonValue {
  enum class Kind { null, boolean, number, string, array, object };
  Kind kind = Kind::null;
  bool boolean = false;
  double number = 0;
  std::string number_text;  // the number as written
  std::string string;       // UTF-8
  std::vector<JsonValue> items;
  std::vector<std::pair<std::string, JsonValue>> members;  // in written order

  // The first member with this name, or nullptr (also when this is not an object).
  const JsonValue* find(std::string_view name) const;
};

// Parses one JSON text (RFC 8259). A lone UTF-16 surrogate in a \u escape becomes U+FFFD, as a
// browser's string conversion does. Errors read "<what> at line L column C".
std::expected<JsonValue, std::string> parse_json_text(std::string_view text);

// The text as a JSON string literal, quotes included. The text should be UTF-8; its bytes are
// copied as they are except for the characters JSON requires to be escaped.
std::string quote_json_string(std::string_view text);

}  // namespace zelk
