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
  switch (frames_.back()) {
    case Frame::object_key:
      failed_ = true;  // a value needs its key first
      return false;
    case Frame::object_value:
      frames_.back() = Frame::object_key;
      return true;
    case Frame::array:
      if (!first_.back()) out_ += ',';
      first_.back() = false;
      return true;
  }
  return false;
}

void JsonWriter::value_done() {
  if (frames_.empty()) top_done_ = true;
}

void JsonWriter::begin_object() {
  if (!begin_value()) return;
  out_ += '{';
  frames_.push_back(Frame::object_key);
  first_.push_back(true);
}

void JsonWriter::end_object() {
  if (failed_ || frames_.empty() || frames_.back() != Frame::object_key) {
    failed_ = true;
    return;
  }
  out_ += '}';
  frames_.pop_back();
  first_.pop_back();
  value_done();
}

void JsonWriter::begin_array() {
  if (!begin_value()) return;
  out_ += '[';
  frames_.push_back(Frame::array);
  first_.push_back(true);
}

void JsonWriter::end_array() {
  if (failed_ || frames_.empty() || frames_.back() != Frame::array) {
    failed_ = true;
    return;
  }
  out_ += ']';
  frames_.pop_back();
  first_.pop_back();
  value_done();
}

void JsonWriter::key(std::string_view name) {
  if (failed_ || frames_.empty() || frames_.back() != Frame::object_key) {
    failed_ = true;
    return;
  }
  if (!first_.back()) out_ += ',';
  first_.back() = false;
  write_quoted(name);
  out_ += ':';
  frames_.back() = Frame::object_value;
}

void JsonWriter::write_quoted(std::string_view utf8) {
  if (!is_valid_utf8(utf8)) {
    failed_ = true;
    return;
  }
  static constexpr char HEX[] = "0123456789abcdef";
  out_ += '"';
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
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
  return *out.finish();
}

}  // namespace zelk::json
