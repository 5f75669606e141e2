#include "json/tree.h"

#include "json/reader.h"

namespace zelk::json {
namespace {

// One value, its arrays and objects read through the reader's callbacks, one level of the stack
// per level of nesting.
Status read_value(Reader& in, JsonValue& out, int depth) {
  const int next = in.peek_token();
  if ((next == '[' || next == '{') && depth == MAX_TREE_DEPTH) {
    return std::unexpected(in.place(Error::custom("recursion limit exceeded")));
  }
  switch (next) {
    case 'n': {
      out.kind = JsonValue::Kind::null;
      const auto null = in.skip_null();
      if (!null) return std::unexpected(null.error());
      return {};
    }
    case 't': case 'f':
      out.kind = JsonValue::Kind::boolean;
      return store(in.boolean(), out.boolean);
    case '"':
      out.kind = JsonValue::Kind::string;
      return store(in.string(), out.string);
    case '[':
      out.kind = JsonValue::Kind::array;
      return in.sequence([&] { return read_value(in, out.items.emplace_back(), depth + 1); });
    case '{':
      out.kind = JsonValue::Kind::object;
      return in.map([&](std::string&& key) {
        return read_value(in, out.members.emplace_back(std::move(key), JsonValue{}).second, depth + 1);
      });
    default: {
      // A number, or no value at all, which the number reader reports as "expected value" or
      // "EOF while parsing a value".
      out.kind = JsonValue::Kind::number;
      std::string_view written;
      auto number = in.f64(&written);
      out.number_text = written;
      return store(std::move(number), out.number);
    }
  }
}

}  // namespace

const JsonValue* JsonValue::find(std::string_view name) const {
  for (const auto& [key, value] : members) {
    if (key == name) return &value;
  }
  return nullptr;
}

std::expected<JsonValue, std::string> read_tree(std::string_view text) {
  Reader in(text);
  JsonValue root;
  auto done = read_value(in, root, 0);
  if (done) done = in.finish();
  if (!done) return std::unexpected(done.error().text());
  return root;
}

}  // namespace zelk::json
