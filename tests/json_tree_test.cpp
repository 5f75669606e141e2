/*
 * Checks read_tree() mainly by writing the tree back as compact JSON and comparing text.
 * read_back() joins the steps: read_tree() builds the nodes, dump() walks them in order into a
 * JsonWriter, and an error takes the place of the text, so one table can hold good and bad input.
 * The other tests look at the tree itself: member lookup, the number text kept beside the value,
 * and a round trip through quote().
 */
#include <gtest/gtest.h>

#include <string>

#include "json/tree.h"
#include "json/writer.h"

namespace zelk::json {
namespace {

// Writes the tree back as compact JSON, numbers by value.
void dump(const JsonValue& v, JsonWriter& out) {
  // Calls itself once per level, which stays shallow because read_tree() refuses text nested more
  // than 64 deep.
  switch (v.kind) {
    case JsonValue::Kind::null: out.null(); break;
    case JsonValue::Kind::boolean: out.boolean(v.boolean); break;
    // The text of the number is not used, so -2.5e1 comes back as -25 and 1e-400 as 0.
    case JsonValue::Kind::number: out.number(v.number); break;
    case JsonValue::Kind::string: out.string(v.string); break;
    case JsonValue::Kind::array:
      out.begin_array();
      for (const auto& item : v.items) dump(item, out);
      out.end_array();
      break;
    case JsonValue::Kind::object:
      out.begin_object();
      for (const auto& [key, value] : v.members) {
        out.key(key);
        dump(value, out);
      }
      out.end_object();
      break;
  }
}

// The text read and written back, or the reader's error.
std::string read_back(std::string_view text) {
  const auto tree = read_tree(text);
  if (!tree) return tree.error();
  JsonWriter out;
  dump(*tree, out);
  // finish() gives nothing if a step was invalid; the marker then fails the comparison, as no case
  // expects it.
  return out.finish().value_or("<unwritable>");
}

// {"a":{"a":... depth levels deep, never closed.
std::string nested_objects(int depth) {
  std::string text;
  // Each level is the five bytes {"a":, so the 64 levels allowed end at column 320, where the
  // error for 100000 levels is placed.
  for (int i = 0; i < depth; ++i) text += "{\"a\":";
  return text;
}

TEST(JsonTree, ReadsWithTheStrictReadersRules) {
  struct Case {
    std::string json, expected;  // expected: the tree written back, or the error
  } cases[] = {
      // Members keep their order, duplicates included; a number too small for a double is 0.
      {" {\"a\": [1, -2.5e1, 1e-400, true, false, null], \"b\": {\"c\": \"d\"}, \"a\": 0}\r\n",
       R"({"a":[1,-25,0,true,false,null],"b":{"c":"d"},"a":0})"},
      {R"("a\"b\\c\/d\b\f\n\r\t")", R"("a\"b\\c/d\b\f\n\r\t")"},
      {R"(["\u00e9\u20AC", "caf)" "\xC3\xA9" R"(", "\ud83d\ude00"])", "[\"\xC3\xA9\xE2\x82\xAC\",\"caf\xC3\xA9\",\"\xF0\x9F\x98\x80\"]"},
      {R"({"k\u0041y": []})", R"({"kAy":[]})"},
      {std::string(64, '[') + std::string(64, ']'), std::string(64, '[') + std::string(64, ']')},
      // A lone surrogate is refused, as in the agent's bodies.
      {R"("\ud800x")", "unexpected end of hex escape at line 1 column 8"},
      {R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 7"},
      {R"("\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{\"a\": 1,\n  }", "trailing comma at line 2 column 3"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1: 2}", "key must be a string at line 1 column 2"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"a\xFF\"", "invalid unicode code point at line 1 column 4"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"01", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1e999", "number out of range at line 1 column 5"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"[] x", "trailing characters at line 1 column 4"},
      {"x", "expected value at line 1 column 1"},
      // Nesting is bounded, however deep the text goes.
      {std::string(65, '[') + std::string(65, ']'), "recursion limit exceeded at line 1 column 64"},
      {std::string(100000, '['), "recursion limit exceeded at line 1 column 64"},
      {nested_objects(100000), "recursion limit exceeded at line 1 column 320"},
  };
  // The cut keeps a failing case from printing 100000 brackets.
  for (const auto& c : cases) EXPECT_EQ(read_back(c.json), c.expected) << c.json.substr(0, 80);
}

TEST(JsonTree, FindsMembersAndKeepsNumbersAsWritten) {
  const auto v = read_tree(R"({"a": [1e+21, -0.50], "b": {"c": "d"}, "a": 0})");
  ASSERT_TRUE(v.has_value()) << v.error();
  const JsonValue* a = v->find("a");
  ASSERT_NE(a, nullptr);
  // Two items show that find() took the first a, not the later one with the value 0.
  ASSERT_EQ(a->items.size(), 2u);
  EXPECT_EQ(a->items[0].number_text, "1e+21");
  EXPECT_EQ(a->items[0].number, 1e21);
  EXPECT_EQ(a->items[1].number_text, "-0.50");
  EXPECT_EQ(v->find("b")->find("c")->string, "d");
  EXPECT_EQ(v->find("missing"), nullptr);
  EXPECT_EQ(a->find("x"), nullptr) << "not an object";
}

TEST(JsonTree, ReadsWhatTheQuoterWrites) {
  // Has a tab, quotes, a backslash, a control character and UTF-8, so both escaped and plain bytes
  // make the trip.
  const std::string text = "tab\there \"quoted\" \\ \x1f caf\xC3\xA9";
  EXPECT_EQ(read_tree(quote(text))->string, text);
}

}  // namespace
}  // namespace zelk::json
