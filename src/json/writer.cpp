/*
 * Builds JSON text by appending to one string, while a stack of one-byte frames records what may
 * come next at the innermost level. A scalar goes through begin_value(), which writes any comma
 * and moves the frame on, then appends its text and calls value_done(); a container does the first
 * on opening and the last on closing. The first misuse or bad input sets failed_, which is never
 * cleared, so later calls append nothing and finish() gives nullopt.
 */
#include "json/writer.h"

#include <charconv>
#include <cmath>

#include "support/text.h"

namespace zelk::json {

bool JsonWriter::begin_value() {
  if (failed_) return false;
  if (frames_.empty()) {
    if (top_done_) failed_ = true;
    return !failed_;
  }
  switch (top()) {
    case Frame::object_first_key:
    case Frame::object_key:
      failed_ = true;  // a value needs its key first
      return false;
    // No comma is due here: key() wrote it ahead of the name.
    case Frame::object_value:
      set_top(Frame::object_key);
      return true;
    case Frame::array:
      out_ += ',';
      return true;
    // Writing 1 and then 2 gives "[1" from this case, then "[1,2" from the one above.
    case Frame::array_first:
      set_top(Frame::array);
      return true;
  }
  return false;
}

void JsonWriter::value_done() {
  if (frames_.empty()) top_done_ = true;
}

void JsonWriter::open(char bracket, Frame frame) {
  if (!begin_value()) return;
  out_ += bracket;
  // begin_value() has already moved the parent's frame on, so once close() pops this one the
  // parent is ready for the next sibling.
  frames_ += static_cast<char>(frame);
}

void JsonWriter::close(char bracket, Frame empty, Frame filled) {
  // A key still waiting for its value leaves object_value on top, which matches neither frame, so
  // the object cannot end there.
  if (failed_ || frames_.empty() || (top() != empty && top() != filled)) {
    failed_ = true;
    return;
  }
  out_ += bracket;
  frames_.pop_back();
  value_done();
}

void JsonWriter::begin_object() { open('{', Frame::object_first_key); }
void JsonWriter::end_object() { close('}', Frame::object_first_key, Frame::object_key); }
void JsonWriter::begin_array() { open('[', Frame::array_first); }
void JsonWriter::end_array() { close(']', Frame::array_first, Frame::array); }

void JsonWriter::key(std::string_view name) {
  if (failed_ || frames_.empty() || (top() != Frame::object_first_key && top() != Frame::object_key)) {
    failed_ = true;
    return;
  }
  if (top() == Frame::object_key) out_ += ',';
  write_quoted(name);
  out_ += ':';
  set_top(Frame::object_value);
}

void JsonWriter::write_quoted(std::string_view utf8) {
  static constexpr char HEX[] = "0123456789abcdef";
  out_.reserve(out_.size() + utf8.size() + 2);
  out_ += '"';
  std::size_t run = 0;  // start of the bytes not yet copied
  bool ascii = true;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c >= 0x80) {
      ascii = false;
      continue;
    }
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // Plain bytes are copied in runs, up to each byte that needs an escape. For a"b, the quote at
    // index 1 flushes "a" and sets run to 2; the append after the loop adds "b".
    out_.append(utf8, run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out_ += "\\\""; break;
      case '\\': out_ += "\\\\"; break;
      case '\b': out_ += "\\b"; break;
      case '\f': out_ += "\\f"; break;
      case '\n': out_ += "\\n"; break;
      case '\r': out_ += "\\r"; break;
      case '\t': out_ += "\\t"; break;
      default:
        out_ += "\\u00";
        out_ += HEX[c >> 4];
        out_ += HEX[c & 0xF];
    }
  }
  out_.append(utf8, run);
  out_ += '"';
  // ASCII is UTF-8 as it stands; other text is checked whole once. Failing leaves the partial
  // text behind, which finish() never gives out.
  if (!ascii && !is_valid_utf8(utf8)) failed_ = true;
}

void JsonWriter::string(std::string_view utf8) {
  if (!begin_value()) return;
  write_quoted(utf8);
  value_done();
}

void JsonWriter::boolean(bool v) {
  if (!begin_value()) return;
  out_ += v ? "true" : "false";
  value_done();
}

void JsonWriter::null() {
  if (!begin_value()) return;
  out_ += "null";
  value_done();
}

void JsonWriter::unsigned_integer(std::uint64_t v) {
  if (!begin_value()) return;
  char buf[24];
  // The largest value has 20 digits, so the conversion always fits. to_chars writes no terminator;
  // r.ptr marks the end.
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
  value_done();
}

void JsonWriter::signed_integer(std::int64_t v) {
  if (!begin_value()) return;
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
  value_done();
}

void JsonWriter::number(double v) {
  if (!std::isfinite(v)) {
    failed_ = true;
    return;
  }
  if (!begin_value()) return;
  // Fixed notation of the largest double is 309 digits plus sign.
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  out_.append(buf, r.ptr);
  value_done();
}

void JsonWriter::raw(std::string_view json) {
  if (!begin_value()) return;
  out_ += json;
  value_done();
}

std::optional<std::string> JsonWriter::finish() {
  if (failed_ || !frames_.empty() || !top_done_) return std::nullopt;
  failed_ = true;  // spent
  return std::move(out_);
}

std::string quote(std::string_view text) {
  std::string clean;
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    const std::size_t length = decode_utf8(text, i, cp);
    // Skipping a single byte lets decoding resume at the next one, so each undecodable byte gets
    // its own U+FFFD.
    if (length == 0) {
      append_utf8(clean, 0xFFFD);
      ++i;
    } else {
      clean.append(text, i, length);
      i += length;
    }
  }
  JsonWriter out;
  out.string(clean);
  // Dereferencing relies on the loop having left only valid UTF-8 in clean.
  return *out.finish();
}

}  // namespace zelk::json
