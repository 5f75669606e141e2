// A JSON text read whole into a tree, for the small documents that are looked at by member name
// rather than decoded into a record: the configuration record, the window's bridge messages and
// the agent relay's requests. It is read by the strict reader, so it has the same syntax rules,
// limits and error texts as the agent's bodies; a lone UTF-16 surrogate in a \u escape is
// refused there as it is everywhere.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelk::json {

// Arrays and objects nest at most this deep; pages send these texts, and each level of the tree
// takes a level of the stack to read. Deeper nesting fails with "recursion limit exceeded".
constexpr int MAX_TREE_DEPTH = 64;

struct JsonValue {
  enum class Kind { null, boolean, number, string, array, object };
  Kind kind = Kind::null;
  bool boolean = false;
  double number = 0;
  std::string number_text;  // the number as written
  std::string string;       // UTF-8
  std::vector<JsonValue> items;
  std::vector<std::pair<std::string, JsonValue>> members;  // in written order, duplicates kept

  // The first member with this name, or nullptr (also when this is not an object).
  const JsonValue* find(std::string_view name) const;
};

// Reads one JSON text; errors read "<description> at line L column C".
std::expected<JsonValue, std::string> read_tree(std::string_view text);

}  // namespace zelk::json
