/*
 * Checks a parser that turns JSON text into a tree of JsonValue nodes, and the function that
 * quotes a string for JSON. A text that cannot be parsed gives an error with its line and column,
 * both counted from 1. The last test joins the two: a quoted string must parse back to the same
 * string.
 */
#include <gtest/gtest.h>

#include <string>

#include "lib/json_text.h"

namespace zelk {
namespace {

TEST(JsonText, ReadsATree) {
  const auto v = parse_json_text(" {\"a\": [1, -2.5e1, 1e-400, true, false, null], \"b\": {\"c\": \"d\"}, \"a\": 0}\r\n");
  ASSERT_TRUE(v.has_value()) << v.error();
  ASSERT_EQ(v->kind, JsonValue::Kind::object);
  ASSERT_EQ(v->members.size(), 3u);
  // The object has two members named a; find() gives the first, the list, not the 0 at the end.
  const JsonValue* a = v->find("a");
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->items.size(), 6u);
  EXPECT_EQ(a->items[0].number, 1);
  EXPECT_EQ(a->items[1].number, -25);
  EXPECT_EQ(a->items[1].number_text, "-2.5e1");
  EXPECT_EQ(a->items[2].number, 0) << "underflow reads as zero";
  EXPECT_TRUE(a->items[3].boolean);
  EXPECT_EQ(a->items[4].kind, JsonValue::Kind::boolean);
  EXPECT_EQ(a->items[5].kind, JsonValue::Kind::null);
  EXPECT_EQ(v->find("b")->find("c")->string, "d");
  EXPECT_EQ(v->find("missing"), nullptr);
  EXPECT_EQ(a->find("x"), nullptr) << "not an object";
}

TEST(JsonText, StringEscapes) {
  // Half a surrogate pair becomes U+FFFD and the text after it is kept. The "A" is a literal of
  // its own because A is a hex digit and would be read into the \xBD before it.
  struct Case { const char* json; std::string text; } cases[] = {
      {R"("a\"b\\c\/d\b\f\n\r\t")", "a\"b\\c/d\b\f\n\r\t"},
      {R"("\u00e9\u20AC")", "\xC3\xA9\xE2\x82\xAC"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("\ud800x")", "\xEF\xBF\xBDx"},            // a lone high surrogate
      {R"("\udc00")", "\xEF\xBF\xBD"},              // a lone low surrogate
      {R"("\ud800\u0041")", "\xEF\xBF\xBD" "A"},    // high surrogate, then no low one
      {"\"caf\xC3\xA9\"", "caf\xC3\xA9"},
  };
  for (const auto& c : cases) {
    const auto v = parse_json_text(c.json);
    ASSERT_TRUE(v.has_value()) << c.json << ": " << v.error();
    EXPECT_EQ(v->string, c.text) << c.json;
  }
}

TEST(JsonText, ErrorsGiveTheirPlace) {
  // An error at the end of the text can lie one past its last byte: 1. has two bytes and fails at
  // column 3. A broken literal is placed at its start, so tru fails at column 1.
  struct Case { std::string json; std::string error; } cases[] = {
      {"", "unexpected end of text at line 1 column 1"},
      {"{\"a\": 1,\n  }", "expected a member name at line 2 column 3"},
      {"[1 2]", "expected ',' or ']' at line 1 column 4"},
      {"{\"a\" 1}", "expected ':' at line 1 column 6"},
      {"\"a\x01\"", "control character in string at line 1 column 3"},
      {"\"a\xFF\"", "invalid UTF-8 at line 1 column 3"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"01", "unexpected text after the value at line 1 column 2"},
      {"1.", "invalid number at line 1 column 3"},
      {"1e999", "number out of range at line 1 column 6"},
      {"tru", "invalid literal at line 1 column 1"},
      {"[] x", "unexpected text after the value at line 1 column 4"},
      {std::string(100, '[') + std::string(100, ']'), "nesting too deep at line 1 column 66"},
  };
  for (const auto& c : cases) {
    const auto v = parse_json_text(c.json);
    ASSERT_FALSE(v.has_value()) << c.json;
    EXPECT_EQ(v.error(), c.error) << c.json;
  }
}

TEST(JsonText, QuotesStrings) {
  EXPECT_EQ(quote_json_string("Printer IP missing"), "\"Printer IP missing\"");
  EXPECT_EQ(quote_json_string("a\"b\\c\n\x01\xC3\xA9"), "\"a\\\"b\\\\c\\n\\u0001\xC3\xA9\"");
  const std::string round = "tab\there \"quoted\" \\ \x1f end";
  EXPECT_EQ(parse_json_text(quote_json_string(round))->string, round);
}

}  // namespace
}  // namespace zelk
