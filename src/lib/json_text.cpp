/*
 * Parses a complete JSON text into a tree of JsonValue by recursive descent, looks up object
 * members and quotes text as a JSON string. read_value picks a reader from the first byte, and the
 * array and object readers call it again one level deeper. The readers share one position in the
 * text and move it past what they accept. The first failure builds an error from that position,
 * and the false result goes straight up to read_document, so a partly filled tree is not handed
 * out.
 */
#include "lib/json_text.h"

#include <charconv>

#include "support/text.h"

namespace zelk {
namespace {

// Deeper nesting is refused; the inputs this reader is made for are a few levels deep.
constexpr int MAX_DEPTH = 64;

// Works for one text: position and error are not reset, so each parse needs a new instance. The
// text is only viewed and must outlive the reader, while the tree holds its own copies of strings.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  std::expected<JsonValue, std::string> read_document() {
    JsonValue value;
    skip_space();
    if (!read_value(value, 0)) return std::unexpected(error_);
    skip_space();
    if (pos_ != text_.size()) return fail("unexpected text after the value");
    return value;
  }

 private:
  std::unexpected<std::string> fail(const std::string& what) {
    set_error(what);
    return std::unexpected(error_);
  }

  bool set_error(const std::string& what) {
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < pos_ && i < text_.size(); ++i) {
      if (text_[i] == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    }
    error_ = what + " at line " + std::to_string(line) + " column " + std::to_string(column);
    return false;
  }

  void skip_space() {
    while (pos_ < text_.size() &&
           (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r')) {
      ++pos_;
    }
  }

  bool literal(std::string_view word) {
    // substr stops at the end of the text, so a cut-off nul compares unequal instead of reading
    // past the end. nullx matches here, and the caller then fails on the x.
    if (text_.substr(pos_, word.size()) != word) return set_error("invalid literal");
    pos_ += word.size();
    return true;
  }

  bool read_value(JsonValue& out, int depth) {
    // The outermost value has depth 0, so 65 nested arrays are accepted and a value inside the
    // 65th is refused. This bounds the recursion and with it the stack use.
    if (depth > MAX_DEPTH) return set_error("nesting too deep");
    if (pos_ >= text_.size()) return set_error("unexpected end of text");
    switch (text_[pos_]) {
      case 'n':
        out.kind = JsonValue::Kind::null;
        return literal("null");
      case 't':
        out.kind = JsonValue::Kind::boolean;
        out.boolean = true;
        return literal("true");
      case 'f':
        out.kind = JsonValue::Kind::boolean;
        out.boolean = false;
        return literal("false");
      case '"':
        out.kind = JsonValue::Kind::string;
        return read_string(out.string);
      case '[':
        out.kind = JsonValue::Kind::array;
        return read_array(out, depth);
      case '{':
        out.kind = JsonValue::Kind::object;
        return read_object(out, depth);
      default:
        out.kind = JsonValue::Kind::number;
        return read_number(out);
    }
  }

  bool read_array(JsonValue& out, int depth) {
    ++pos_;
    skip_space();
    // An empty array is accepted only here. After a comma the loop demands another value, so [1,]
    // fails at the bracket.
    if (pos_ < text_.size() && text_[pos_] == ']') {
      ++pos_;
      return true;
    }
    for (;;) {
      skip_space();
      JsonValue item;
      if (!read_value(item, depth + 1)) return false;
      out.items.push_back(std::move(item));
      skip_space();
      if (pos_ >= text_.size()) return set_error("unexpected end of text");
      if (text_[pos_] == ']') {
        ++pos_;
        return true;
      }
      if (text_[pos_] != ',') return set_error("expected ',' or ']'");
      ++pos_;
    }
  }

  bool read_object(JsonValue& out, int depth) {
    ++pos_;
    skip_space();
    if (pos_ < text_.size() && text_[pos_] == '}') {
      ++pos_;
      return true;
    }
    for (;;) {
      skip_space();
      if (pos_ >= text_.size() || text_[pos_] != '"') return set_error("expected a member name");
      std::string name;
      if (!read_string(name)) return false;
      skip_space();
      if (pos_ >= text_.size() || text_[pos_] != ':') return set_error("expected ':'");
      ++pos_;
      skip_space();
      JsonValue value;
      if (!read_value(value, depth + 1)) return false;
      // Repeated names are all kept, in order; find then returns the first.
      out.members.emplace_back(std::move(name), std::move(value));
      skip_space();
      if (pos_ >= text_.size()) return set_error("unexpected end of text");
      if (text_[pos_] == '}') {
        ++pos_;
        return true;
      }
      if (text_[pos_] != ',') return set_error("expected ',' or '}'");
      ++pos_;
    }
  }

  bool read_hex4(unsigned& unit) {
    if (pos_ + 4 > text_.size()) return set_error("invalid escape");
    unit = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[pos_ + i];
      unit <<= 4;
      if (c >= '0' && c <= '9') {
        unit |= unsigned(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        unit |= unsigned(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        unit |= unsigned(c - 'A' + 10);
      } else {
        return set_error("invalid escape");
      }
    }
    pos_ += 4;
    return true;
  }

  bool read_string(std::string& out) {
    ++pos_;
    for (;;) {
      if (pos_ >= text_.size()) return set_error("unterminated string");
      // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed and
      // would be taken for control characters below.
      const unsigned char c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c < 0x20) return set_error("control character in string");
      if (c == '\\') {
        if (!read_escape(out)) return false;
        continue;
      }
      char32_t cp;
      const std::size_t len = decode_utf8(text_, pos_, cp);
      if (len == 0) return set_error("invalid UTF-8");
      out.append(text_.substr(pos_, len));
      pos_ += len;
    }
  }

  bool read_escape(std::string& out) {
    ++pos_;
    if (pos_ >= text_.size()) return set_error("unterminated string");
    const char e = text_[pos_++];
    switch (e) {
      case '"': out += '"'; return true;
      case '\\': out += '\\'; return true;
      case '/': out += '/'; return true;
      case 'b': out += '\b'; return true;
      case 'f': out += '\f'; return true;
      case 'n': out += '\n'; return true;
      case 'r': out += '\r'; return true;
      case 't': out += '\t'; return true;
      case 'u': break;
      // Steps back so that the error points at the letter after the backslash.
      default: --pos_; return set_error("invalid escape");
    }
    unsigned unit = 0;
    if (!read_hex4(unit)) return false;
    char32_t cp = unit;
    if (unit >= 0xD800 && unit <= 0xDBFF && text_.substr(pos_, 2) == "\\u") {
      const std::size_t save = pos_;
      pos_ += 2;
      unsigned low = 0;
      if (!read_hex4(low)) return false;
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // A high and a low surrogate carry ten bits each. For D83D and DE00 this is 0x10000 +
        // (0x3D << 10) + 0x200 = 0x1F600.
        cp = 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (low - 0xDC00);
      } else {
        pos_ = save;  // the next escape stands on its own
      }
    }
    if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
    append_utf8(out, cp);
    return true;
  }

  bool read_number(JsonValue& out) {
    const std::size_t start = pos_;
    auto digits = [&] {
      const std::size_t from = pos_;
      while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
      return pos_ - from;
    };
    if (pos_ < text_.size() && text_[pos_] == '-') ++pos_;
    // A leading zero ends the integer part, so 012 stops after the 0 and the caller fails on the
    // 1.
    if (pos_ < text_.size() && text_[pos_] == '0') {
      ++pos_;
    } else if (digits() == 0) {
      pos_ = start;
      return set_error("unexpected character");
    }
    if (pos_ < text_.size() && text_[pos_] == '.') {
      ++pos_;
      if (digits() == 0) return set_error("invalid number");
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      if (digits() == 0) return set_error("invalid number");
    }
    out.number_text = std::string(text_.substr(start, pos_ - start));
    // from_chars, unlike strtod, does not follow the C locale (GTK sets it from the environment).
    const auto [end, ec] = std::from_chars(text_.data() + start, text_.data() + pos_, out.number);
    if (ec == std::errc::result_out_of_range) {
      // Too small to tell from zero reads as zero; too large is refused.
      const std::string& t = out.number_text;
      const bool tiny = t.find("e-") != std::string::npos || t.find("E-") != std::string::npos ||
                        t.starts_with("0.") || t.starts_with("-0.");
      if (!tiny) return set_error("number out of range");
      // from_chars leaves its output untouched on a range error, so the zero is written here, with
      // the sign of the text kept: -1e-400 gives -0.0.
      out.number = t.starts_with("-") ? -0.0 : 0.0;
    }
    return true;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::string error_;
};

}  // namespace

const JsonValue* JsonValue::find(std::string_view name) const {
  for (const auto& [key, value] : members) {
    // The pointer leads into members, so it holds only while this value lives and its members are
    // not changed.
    if (key == name) return &value;
  }
  return nullptr;
}

std::expected<JsonValue, std::string> parse_json_text(std::string_view text) { return Reader(text).read_document(); }

std::string quote_json_string(std::string_view text) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += HEX[c >> 4];
          out += HEX[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace zelk
