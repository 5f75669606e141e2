/*
 * Checks JsonWriter, which builds JSON from a series of calls, and quote(), which quotes one
 * string. write() runs the steps of a case on a new writer and returns what finish() gives: the
 * text, or nothing if a step was invalid. Errors are looked for only there, at the end, so the
 * table of good sequences and the table of bad ones share the same helper.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>

#include "json/writer.h"

namespace zelk::json {
namespace {

std::optional<std::string> write(const std::function<void(JsonWriter&)>& steps) {
  JsonWriter out;
  steps(out);
  return out.finish();
}

TEST(JsonWriter, WritesCompactText) {
  // The writer puts in the commas and colons itself; the steps only give keys, values and
  // brackets.
  struct Case {
    const char* name;
    std::function<void(JsonWriter&)> steps;
    std::string expected;
  } cases[] = {
      {"reply object",
       [](JsonWriter& w) {
         w.begin_object();
         w.key("error");
         w.string("Not found");
         w.key("ok");
         w.boolean(false);
         w.end_object();
       },
       R"({"error":"Not found","ok":false})"},
      {"nested",
       [](JsonWriter& w) {
         w.begin_object();
         w.key("a");
         w.begin_array();
         w.begin_array();
         w.end_array();
         w.begin_object();
         w.end_object();
         w.null();
         w.boolean(true);
         w.end_array();
         w.key("b");
         w.begin_object();
         w.key("c");
         w.unsigned_integer(17890);
         w.end_object();
         w.end_object();
       },
       R"({"a":[[],{},null,true],"b":{"c":17890}})"},
      {"integers",
       [](JsonWriter& w) {
         w.begin_array();
         w.unsigned_integer(0);
         // This value has more digits than a double can hold: written by way of one it would end
         // in 616, not 615.
         w.unsigned_integer(std::numeric_limits<std::uint64_t>::max());
         w.signed_integer(-1);
         w.signed_integer(std::numeric_limits<std::int64_t>::min());
         w.end_array();
       },
       "[0,18446744073709551615,-1,-9223372036854775808]"},
      {"numbers",
       [](JsonWriter& w) {
         w.begin_array();
         // Numbers are written without an exponent: 1e21 is a 1 and 21 zeros, and 5e-324 has 323
         // zeros between the point and the 5.
         for (double v : {0.0, 2.0, 50.8, -5.0, 0.1, 1e21, 5e-324}) w.number(v);
         w.end_array();
       },
       "[0,2,50.8,-5,0.1,1000000000000000000000,0." + std::string(323, '0') + "5]"},
      {"escapes and UTF-8",
       [](JsonWriter& w) { w.string("q\"b\\s/\b\f\n\r\t\x01\x1f\x7f caf\xC3\xA9 \xF0\x9F\x98\x80"); },
       "\"q\\\"b\\\\s/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f caf\xC3\xA9 \xF0\x9F\x98\x80\""},
      {"top-level scalar", [](JsonWriter& w) { w.string(""); }, "\"\""},
      {"raw values as they stand",
       [](JsonWriter& w) {
         w.begin_object();
         w.key("id");
         // raw() keeps the exponent that number() would spell out, and the blanks in the next
         // value.
         w.raw("1e+21");
         w.key("value");
         w.raw(R"({"x": [1, 2]})");
         w.end_object();
       },
       R"({"id":1e+21,"value":{"x": [1, 2]}})"},
      {"key with escapes",
       [](JsonWriter& w) {
         w.begin_object();
         w.key("a\"b");
         w.null();
         w.end_object();
       },
       R"({"a\"b":null})"},
  };
  for (const auto& c : cases) EXPECT_EQ(write(c.steps), c.expected) << c.name;
}

TEST(JsonWriter, InvalidInputMakesFinishFail) {
  // Each case breaks a rule of JSON or of UTF-8, and finish() must then give nothing rather than
  // partial text.
  struct Case {
    const char* name;
    std::function<void(JsonWriter&)> steps;
  } cases[] = {
      {"nothing written", [](JsonWriter&) {}},
      {"invalid UTF-8", [](JsonWriter& w) { w.string("ab\xFF"); }},
      {"surrogate in UTF-8", [](JsonWriter& w) { w.string("\xED\xA0\x80"); }},
      {"cut UTF-8 after an escape", [](JsonWriter& w) { w.string("a\n\xC3"); }},
      {"invalid UTF-8 in a later member",
       [](JsonWriter& w) {
         w.begin_object();
         w.key("a");
         // A valid string before the bad one does not save the text: one bad byte spoils the whole
         // result.
         w.string("caf\xC3\xA9");
         w.key("b");
         w.string("\x80");
         w.end_object();
       }},
      {"invalid UTF-8 key",
       [](JsonWriter& w) {
         w.begin_object();
         w.key("\xC0\xAF");
         w.null();
         w.end_object();
       }},
      {"NaN", [](JsonWriter& w) { w.number(std::nan("")); }},
      {"infinity",
       [](JsonWriter& w) {
         w.begin_array();
         w.number(-std::numeric_limits<double>::infinity());
         w.end_array();
       }},
      {"unclosed", [](JsonWriter& w) { w.begin_array(); }},
      {"wrong end",
       [](JsonWriter& w) {
         w.begin_array();
         w.end_object();
       }},
      {"value without key",
       [](JsonWriter& w) {
         w.begin_object();
         // Inside an object a value needs a key before it, just as a key needs a value after it in
         // the next case.
         w.boolean(true);
         w.end_object();
       }},
      {"key without value",
       [](JsonWriter& w) {
         w.begin_object();
         w.key("a");
         w.end_object();
       }},
      {"key in array",
       [](JsonWriter& w) {
         w.begin_array();
         w.key("a");
         w.end_array();
       }},
      {"two top values",
       [](JsonWriter& w) {
         w.null();
         w.null();
       }},
      {"end without begin", [](JsonWriter& w) { w.end_array(); }},
  };
  for (const auto& c : cases) EXPECT_EQ(write(c.steps), std::nullopt) << c.name;
}

// Bad bytes do not make quote() fail, as they do a writer. Each becomes one U+FFFD: \xED\xA0\x80
// is three bytes and gives three.
TEST(JsonWriter, QuotesAnyText) {
  EXPECT_EQ(quote("Printer IP missing"), "\"Printer IP missing\"");
  EXPECT_EQ(quote("a\"b\\c\n\x01\xC3\xA9"), "\"a\\\"b\\\\c\\n\\u0001\xC3\xA9\"");
  // A system text that is not UTF-8 keeps its readable part.
  EXPECT_EQ(quote("Fehler \xFC\xC3 x\xED\xA0\x80"), "\"Fehler \xEF\xBF\xBD\xEF\xBF\xBD x\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"");
}

TEST(JsonWriter, FinishIsOnce) {
  JsonWriter w;
  w.null();
  EXPECT_EQ(w.finish(), "null");
  // The text can be taken once, so a second call gives nothing even though no step was wrong.
  EXPECT_EQ(w.finish(), std::nullopt);
}

}  // namespace
}  // namespace zelk::json
