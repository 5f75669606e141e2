// Compact JSON writer: no white space between tokens, strings escaped as JSON requires and
// non-ASCII written as UTF-8. Misuse (a value where a key belongs, unbalanced ends, a second top
// value), invalid UTF-8 in a string and non-finite numbers are not errors at the call: they make
// finish() give nullopt, so callers write straight through and check once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelk::json {

class JsonWriter {
 public:
  JsonWriter() { out_.reserve(128); }  // room for a short reply at once, not in doublings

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
  // An open object or array: what may come next, and whether anything was written in it yet.
  enum class Frame : char { object_first_key, object_key, object_value, array_first, array };
  bool begin_value();  // comma and state checks before any value; false when misplaced
  void value_done();   // after a complete value: marks the top level as written
  void open(char bracket, Frame frame);
  void close(char bracket, Frame empty, Frame filled);
  void write_quoted(std::string_view utf8);
  Frame top() const { return static_cast<Frame>(frames_.back()); }
  void set_top(Frame frame) { frames_.back() = static_cast<char>(frame); }

  std::string out_;
  // The open frames, one byte each, innermost last: a string, so the usual shallow nesting needs
  // no allocation of its own.
  std::string frames_;
  bool top_done_ = false;
  bool failed_ = false;
};

// The text as one JSON string, quotes included. Bytes that are not UTF-8 (system error texts in
// odd locales) become U+FFFD rather than losing the text.
std::string quote(std::string_view text);

}  // namespace zelk::json
