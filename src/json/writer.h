// Compact JSON writer: no white space between tokens, strings escaped as JSON requires and
// non-ASCII written as UTF-8. Misuse (a value where a key belongs, unbalanced ends, a second top
// value), invalid UTF-8 in a string and non-finite numbers are not errors at the call: they make
// finish() give nullopt, so callers write straight through and check once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::json {

class JsonWriter {
 public:
  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view name);
  void string(std::string_view utf8);  // invalid UTF-8 makes finish() fail
  void boolean(bool v);
  void null();
  void unsigned_integer(std::uint64_t v);
  void signed_integer(std::int64_t v);
  // Shortest decimal that reads back as the same double, in plain notation (no exponent);
  // NaN and the infinities have no JSON form and make finish() fail.
  void number(double v);
  // A value that is JSON text already (a command's answer, a number as the page wrote it),
  // copied as it stands. The caller vouches that it is one complete value.
  void raw(std::string_view json);
  // The text of the one complete value written, or nullopt when anything written was invalid
  // or the value is incomplete. Call once; the writer is spent afterwards.
  std::optional<std::string> finish();

 private:
  enum class Frame : std::uint8_t { object_key, object_value, array };
  bool begin_value();  // comma and state checks before any value; false when misplaced
  void value_done();   // after a complete value: marks the top level as written
  void write_quoted(std::string_view utf8);

  std::string out_;
  std::vector<Frame> frames_;
  std::vector<bool> first_;  // per open frame: nothing written inside it yet
  bool top_done_ = false;
  bool failed_ = false;
};

// The text as one JSON string, quotes included. Bytes that are not UTF-8 (system error texts in
// odd locales) become U+FFFD rather than losing the text.
std::string quote(std::string_view text);

}  // namespace zelk::json
