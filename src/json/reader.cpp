#include "json/reader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <system_error>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "support/text.h"

namespace zelk::json {
namespace {

constexpr std::string_view EOF_VALUE = "EOF while parsing a value";
constexpr std::string_view EOF_LIST = "EOF while parsing a list";
constexpr std::string_view EOF_OBJECT = "EOF while parsing an object";
constexpr std::string_view EOF_STRING = "EOF while parsing a string";
constexpr std::string_view INVALID_NUMBER = "invalid number";
constexpr std::string_view INVALID_ESCAPE = "invalid escape";
constexpr std::string_view TRAILING_CHARACTERS = "trailing characters";
constexpr std::string_view TRAILING_COMMA = "trailing comma";
constexpr std::string_view CONTROL_CHARACTER = "control character (\\u0000-\\u001F) found while parsing a string";

// Bytes that stand for themselves inside a string: not the quote, the backslash or a control
// character.
constexpr auto STRING_PLAIN = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 256; ++c) plain[c] = c != '"' && c != '\\';
  return plain;
}();

// The first byte of a string's text at or after pos that does not stand for itself (a quote, a
// backslash or a control character), or the text's end. high is set when a byte before it is
// above 0x7F (the run then needs its UTF-8 checked). Sixteen bytes (SSE2) or eight are looked at
// a time: strings are most of a body's bytes.
[[gnu::always_inline]] inline std::size_t find_string_special(std::string_view in, std::size_t pos, bool& high) {
  constexpr std::uint64_t ONES = 0x0101010101010101u;
  constexpr std::uint64_t HIGHS = 0x8080808080808080u;
  // A byte's top bit is set for each byte that is zero; bytes above the first such byte may be
  // marked falsely (a borrow runs on), so only the lowest mark is used.
  const auto zero_bytes = [](std::uint64_t v) { return (v - ONES) & ~v & HIGHS; };
#if defined(__SSE2__)
  // Sixteen bytes at a time where the processor has SSE2 (every x86-64 one).
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i last_control = _mm_set1_epi8(0x1F);
  for (; in.size() - pos >= 16; pos += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in.data() + pos));
    const __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                         _mm_cmpeq_epi8(_mm_min_epu8(v, last_control), v));
    const auto special_bits = static_cast<unsigned>(_mm_movemask_epi8(special));
    const auto high_bits = static_cast<unsigned>(_mm_movemask_epi8(v));
    if (special_bits != 0) {
      const int before = std::countr_zero(special_bits);
      high = high || (high_bits & ((1u << before) - 1)) != 0;
      return pos + static_cast<std::size_t>(before);
    }
    high = high || high_bits != 0;
  }
#endif
  if constexpr (std::endian::native == std::endian::little) {
    for (; in.size() - pos >= 8; pos += 8) {
      std::uint64_t v;
      std::memcpy(&v, in.data() + pos, 8);
      const std::uint64_t special =
          zero_bytes(v ^ (ONES * '"')) | zero_bytes(v ^ (ONES * '\\')) | ((v - ONES * 0x20) & ~v & HIGHS);
      if (special != 0) {
        const int before = std::countr_zero(special) / 8;
        high = high || (v & HIGHS & ((std::uint64_t{1} << (8 * before)) - 1)) != 0;
        return pos + static_cast<std::size_t>(before);
      }
      high = high || (v & HIGHS) != 0;
    }
  }
  for (; pos < in.size() && STRING_PLAIN[static_cast<unsigned char>(in[pos])]; ++pos)
    high = high || static_cast<unsigned char>(in[pos]) >= 0x80;
  return pos;
}

// Where a string whose text goes on at pos ends: its closing quote (one not escaped), or the
// text's end. pos is inside the string, past its opening quote.
std::size_t string_end(std::string_view in, std::size_t pos) {
  while (true) {
    const auto* quote = static_cast<const char*>(std::memchr(in.data() + pos, '"', in.size() - pos));
    if (!quote) return in.size();
    const auto at = static_cast<std::size_t>(quote - in.data());
    std::size_t backslashes = 0;
    while (at - backslashes > pos && in[at - backslashes - 1] == '\\') ++backslashes;
    if (backslashes % 2 == 0) return at;
    pos = at + 1;
  }
}

// UTF-8 check that passes ASCII bytes without decoding them (most of a body is ASCII).
bool is_valid_utf8_text(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    char32_t cp = 0;
    const std::size_t len = decode_utf8(bytes, i, cp);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

bool is_digit(int c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A found double (always finite) as error texts show it: the shortest round-trip form, and
// ".0" on a whole number so that it still reads as floating point (2.0, -0.0,
// 1.2345678901234568e+22).
std::string float_text(double v) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  std::string text(buf, r.ptr);
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

// A found string as error texts show it: in double quotes, with quote, backslash, tab, CR, LF
// and NUL escaped and other control characters as \u{hex}.
std::string quoted_text(std::string_view utf8) {
  std::string out = "\"";
  for (std::size_t i = 0; i < utf8.size();) {
    char32_t cp = 0;
    std::size_t len = decode_utf8(utf8, i, cp);
    if (len == 0) {  // never for decoded strings, which are valid UTF-8
      cp = static_cast<unsigned char>(utf8[i]);
      len = 1;
    }
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case 0: out += "\\0"; break;
      default:
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
          char buf[16];
          const auto r = std::to_chars(buf, buf + sizeof buf, static_cast<std::uint32_t>(cp), 16);
          out += "\\u{";
          out.append(buf, r.ptr);
          out += '}';
        } else {
          out.append(utf8, i, len);
        }
    }
    i += len;
  }
  out += '"';
  return out;
}

template <class T>
std::string integer_text(T v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::string invalid(std::string_view what, std::string_view found, std::string_view expected) {
  std::string text = "invalid ";
  text += what;
  text += ": ";
  text += found;
  text += ", expected ";
  text += expected;
  return text;
}

}  // namespace

std::string found_string_text(std::string_view text) { return "string " + quoted_text(text); }

std::string Error::text() const {
  if (!placed()) return description_;
  return description_ + " at line " + integer_text(line_) + " column " + integer_text(column_);
}

Error Reader::error_at(std::string_view description, std::size_t offset) const {
  Error error{std::string(description)};
  const std::string_view read = in_.substr(0, offset);
  error.line_ = 1 + static_cast<std::uint64_t>(std::count(read.begin(), read.end(), '\n'));
  const std::size_t last_newline = read.rfind('\n');
  error.column_ = last_newline == std::string_view::npos ? offset : offset - last_newline - 1;
  return error;
}

Error Reader::error_here(std::string_view description) const { return error_at(description, pos_); }

// For failures found while looking at the next byte: the place counts that byte as read.
Error Reader::error_after_peek(std::string_view description) const {
  return error_at(description, std::min(in_.size(), pos_ + 1));
}

Error Reader::place(Error error) const {
  if (error.placed()) return error;
  return error_at(error.description_, pos_);
}

int Reader::skip_space() {
  while (pos_ < in_.size()) {
    const char c = in_[pos_];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
    ++pos_;
  }
  return -1;
}

Status Reader::ident(std::string_view rest) {
  for (const char expected : rest) {
    const int c = next();
    if (c < 0) return std::unexpected(error_here(EOF_VALUE));
    if (c != static_cast<unsigned char>(expected)) return std::unexpected(error_here("expected ident"));
  }
  return {};
}

// Reads a number from its first byte ('-' or a digit). Whether it is an integer or a float
// depends on how it is written: a fraction or an exponent makes a float, and so does an integer
// outside the 64-bit range (and -0, which has no integer form).
Result<Reader::Number> Reader::number() {
  const std::size_t start = pos_;
  const bool negative = peek() == '-';
  if (negative) ++pos_;
  const int first = next();
  if (first < 0) return std::unexpected(error_here(EOF_VALUE));
  std::uint64_t magnitude = 0;
  bool overflow = false;
  if (first == '0') {
    if (is_digit(peek())) return std::unexpected(error_after_peek(INVALID_NUMBER));
  } else if (first >= '1' && first <= '9') {
    magnitude = static_cast<std::uint64_t>(first - '0');
    while (is_digit(peek())) {
      const auto digit = static_cast<std::uint64_t>(next() - '0');
      if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) overflow = true;
      if (!overflow) magnitude = magnitude * 10 + digit;
    }
  } else {
    return std::unexpected(error_here(INVALID_NUMBER));
  }
  bool is_float = overflow;
  // A fraction's digits continue the integer (while it stays exact) for the quick conversion below.
  std::uint64_t digits = magnitude;
  int fraction_digits = 0;
  bool exact = !overflow && magnitude < (std::uint64_t{1} << 53);
  if (peek() == '.') {
    is_float = true;
    ++pos_;
    if (!is_digit(peek()))
      return std::unexpected(error_after_peek(peek() < 0 ? EOF_VALUE : INVALID_NUMBER));
    while (is_digit(peek())) {
      digits = digits * 10 + static_cast<std::uint64_t>(next() - '0');
      ++fraction_digits;
      exact = exact && digits < (std::uint64_t{1} << 53);
    }
  }
  if (peek() == 'e' || peek() == 'E') {
    is_float = true;
    exact = false;
    ++pos_;
    if (peek() == '+' || peek() == '-') ++pos_;
    const int c = next();
    if (c < 0) return std::unexpected(error_here(EOF_VALUE));
    if (!is_digit(c)) return std::unexpected(error_here(INVALID_NUMBER));
    while (is_digit(peek())) ++pos_;
  }

  if (!is_float) {
    if (!negative) return Number{.kind = NumberKind::unsigned_integer, .u = magnitude};
    constexpr std::uint64_t MIN_MAGNITUDE = std::uint64_t{1} << 63;
    if (magnitude == MIN_MAGNITUDE) return Number{.kind = NumberKind::signed_integer, .i = std::numeric_limits<std::int64_t>::min()};
    if (magnitude != 0 && magnitude < MIN_MAGNITUDE)
      return Number{.kind = NumberKind::signed_integer, .i = -static_cast<std::int64_t>(magnitude)};
  }

  // Prices are written with a few decimals: an integer below 2^53 divided by an exact power of
  // ten is rounded once, by the division, so it is the correctly rounded value from_chars gives.
  static constexpr double POWERS_OF_TEN[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  if (exact && fraction_digits <= 22) {
    const double value = static_cast<double>(digits) / POWERS_OF_TEN[fraction_digits];
    return Number{.kind = NumberKind::floating, .f = negative ? -value : value};
  }

  const std::string_view text = in_.substr(start, pos_ - start);
  double value = 0;
  // The text is a well-formed JSON number, which from_chars reads whole; it reports a value
  // beyond the double range (either way) as out of range.
  if (std::from_chars(text.data(), text.data() + text.size(), value).ec == std::errc::result_out_of_range) {
    // Out of range either way: too large is an error, too small reads as zero. The decimal
    // exponent of the first significant digit tells which.
    const std::size_t mantissa_end = text.find_first_of("eE");
    const std::string_view mantissa = text.substr(0, mantissa_end);
    const std::size_t dot = std::min(mantissa.find('.'), mantissa.size());
    const std::size_t lead = mantissa.find_first_of("123456789");
    std::int64_t scale = lead < dot ? static_cast<std::int64_t>(dot - lead) - 1 : -static_cast<std::int64_t>(lead - dot);
    if (mantissa_end != std::string_view::npos) {
      std::string_view exponent = text.substr(mantissa_end + 1);
      const bool exponent_negative = !exponent.empty() && exponent[0] == '-';
      if (!exponent.empty() && (exponent[0] == '-' || exponent[0] == '+')) exponent.remove_prefix(1);
      std::int64_t e = 0;
      for (const char d : exponent) e = std::min<std::int64_t>(e * 10 + (d - '0'), std::int64_t{1} << 40);
      scale += exponent_negative ? -e : e;
    }
    if (scale > 0) return std::unexpected(error_here("number out of range"));
    value = negative ? -0.0 : 0.0;
  }
  return Number{.kind = NumberKind::floating, .f = value};
}

Result<std::uint16_t> Reader::hex_escape() {
  if (in_.size() - pos_ < 4) {
    pos_ = in_.size();
    return std::unexpected(error_here(EOF_STRING));
  }
  unsigned value = 0;
  bool valid = true;
  for (int i = 0; i < 4; ++i) {
    const int digit = hex_value(in_[pos_ + i]);
    valid = valid && digit >= 0;
    value = value * 16 + static_cast<unsigned>(std::max(digit, 0));
  }
  pos_ += 4;
  if (!valid) return std::unexpected(error_here(INVALID_ESCAPE));
  return static_cast<std::uint16_t>(value);
}

// After a backslash: one escape, decoded into out. Surrogates must come as a proper pair.
Status Reader::string_escape(std::string& out) {
  const int c = next();
  switch (c) {
    case -1: return std::unexpected(error_here(EOF_STRING));
    case '"': out += '"'; return {};
    case '\\': out += '\\'; return {};
    case '/': out += '/'; return {};
    case 'b': out += '\b'; return {};
    case 'f': out += '\f'; return {};
    case 'n': out += '\n'; return {};
    case 'r': out += '\r'; return {};
    case 't': out += '\t'; return {};
    case 'u': break;
    default: return std::unexpected(error_here(INVALID_ESCAPE));
  }
  const auto unit = hex_escape();
  if (!unit) return std::unexpected(unit.error());
  if (*unit >= 0xDC00 && *unit <= 0xDFFF) return std::unexpected(error_here("lone leading surrogate in hex escape"));
  if (*unit < 0xD800 || *unit > 0xDBFF) {
    append_utf8(out, *unit);
    return {};
  }
  for (const char expected : {'\\', 'u'}) {
    const int d = next();
    if (d < 0) return std::unexpected(error_here(EOF_STRING));
    if (d != expected) return std::unexpected(error_here("unexpected end of hex escape"));
  }
  const auto low = hex_escape();
  if (!low) return std::unexpected(low.error());
  if (*low < 0xDC00 || *low > 0xDFFF) return std::unexpected(error_here("lone leading surrogate in hex escape"));
  append_utf8(out, 0x10000 + ((static_cast<char32_t>(*unit) - 0xD800) << 10) + (*low - 0xDC00));
  return {};
}

// After the opening quote, up to and including the closing one. With out given, the decoded
// text goes there and must be valid UTF-8; that is checked on the raw runs between escapes
// (escapes always give whole characters), and reported once the string has been read.
Status Reader::scan_string(std::string* out) {
  bool high = false;
  const std::size_t end = find_string_special(in_, pos_, high);
  if (end < in_.size() && in_[end] == '"') {
    const std::string_view text = in_.substr(pos_, end - pos_);
    if (out) {
      if (high && !is_valid_utf8_text(text)) return scan_string_pieces(out);
      out->append(text);
    }
    pos_ = end + 1;
    return {};
  }
  return scan_string_pieces(out);
}

Status Reader::scan_string_pieces(std::string* out) {
  // Room for the whole string at once (the decoded text is never longer than the written one)
  // saves growing it at each escape.
  if (out) out->reserve(out->size() + (string_end(in_, pos_) - pos_));
  std::size_t run = pos_;
  bool valid = true;
  bool high = false;  // the run holds a byte above 0x7F: its UTF-8 is checked
  const auto take_run = [&] {
    const std::string_view bytes = in_.substr(run, pos_ - run);
    valid = valid && (!high || is_valid_utf8_text(bytes));
    out->append(bytes);
  };
  while (true) {
    pos_ = find_string_special(in_, pos_, high);
    if (pos_ == in_.size()) return std::unexpected(error_here(EOF_STRING));
    const char c = in_[pos_];
    if (c == '"') {
      if (out) take_run();
      ++pos_;
      if (!valid) return std::unexpected(error_here("invalid unicode code point"));
      return {};
    }
    if (c == '\\') {
      if (out) take_run();
      ++pos_;
      if (out) {
        if (auto escaped = string_escape(*out); !escaped) return escaped;
      } else {
        if (auto skipped = skip_escape(); !skipped) return skipped;
      }
      run = pos_;
      high = false;
      continue;
    }
    // A decoded string counts the control character as read; a skipped one stops before it.
    if (out) ++pos_;
    return std::unexpected(error_here(CONTROL_CHARACTER));
  }
}

// The escape of a string that is being skipped: checked for form only, not for pairing.
Status Reader::skip_escape() {
  const int c = next();
  switch (c) {
    case -1: return std::unexpected(error_here(EOF_STRING));
    case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': return {};
    case 'u': {
      const auto unit = hex_escape();
      if (!unit) return std::unexpected(unit.error());
      return {};
    }
    default: return std::unexpected(error_here(INVALID_ESCAPE));
  }
}

// A number that is being skipped: syntax only, any magnitude.
Status Reader::skip_number() {
  if (peek() == '-') ++pos_;
  const int first = next();
  if (first == '0') {
    if (is_digit(peek())) return std::unexpected(error_after_peek(INVALID_NUMBER));
  } else if (first >= '1' && first <= '9') {
    while (is_digit(peek())) ++pos_;
  } else {
    return std::unexpected(error_here(INVALID_NUMBER));
  }
  if (peek() == '.') {
    ++pos_;
    if (!is_digit(peek())) return std::unexpected(error_after_peek(INVALID_NUMBER));
    while (is_digit(peek())) ++pos_;
  }
  if (peek() == 'e' || peek() == 'E') {
    ++pos_;
    if (peek() == '+' || peek() == '-') ++pos_;
    if (!is_digit(next())) return std::unexpected(error_here(INVALID_NUMBER));
    while (is_digit(peek())) ++pos_;
  }
  return {};
}

// The value met where another kind was expected: scalars are read to name them, arrays and
// objects are named from their first byte.
Error Reader::invalid_type(std::string_view expected) {
  std::string found;
  switch (peek()) {
    case 'n':
      ++pos_;
      if (auto r = ident("ull"); !r) return r.error();
      found = "null";
      break;
    case 't':
      ++pos_;
      if (auto r = ident("rue"); !r) return r.error();
      found = "boolean `true`";
      break;
    case 'f':
      ++pos_;
      if (auto r = ident("alse"); !r) return r.error();
      found = "boolean `false`";
      break;
    case '-': case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9': {
      const auto n = number();
      if (!n) return n.error();
      switch (n->kind) {
        case NumberKind::unsigned_integer: found = "integer `" + integer_text(n->u) + "`"; break;
        case NumberKind::signed_integer: found = "integer `" + integer_text(n->i) + "`"; break;
        case NumberKind::floating: found = "floating point `" + float_text(n->f) + "`"; break;
      }
      break;
    }
    case '"': {
      ++pos_;
      std::string text;
      if (auto r = scan_string(&text); !r) return r.error();
      found = found_string_text(text);
      break;
    }
    case '[': found = "sequence"; break;
    case '{': found = "map"; break;
    default: return error_after_peek("expected value");
  }
  return error_here(invalid("type", found, expected));
}

Result<std::string> Reader::string() {
  std::string text;
  if (auto r = string(text); !r) return std::unexpected(std::move(r.error()));
  return text;
}

Status Reader::string(std::string& into) {
  const int c = peek_non_space();
  if (c < 0) return std::unexpected(error_after_peek(EOF_VALUE));
  if (c != '"') return std::unexpected(invalid_type("a string"));
  ++pos_;
  into.clear();
  return scan_string(&into);
}

Result<double> Reader::f64(std::string_view* written) {
  const int c = peek_non_space();
  if (c < 0) return std::unexpected(error_after_peek(EOF_VALUE));
  if (c != '-' && !is_digit(c)) return std::unexpected(invalid_type("f64"));
  const std::size_t start = pos_;
  const auto n = number();
  if (!n) return std::unexpected(n.error());
  if (written) *written = in_.substr(start, pos_ - start);
  switch (n->kind) {
    case NumberKind::unsigned_integer: return static_cast<double>(n->u);
    case NumberKind::signed_integer: return static_cast<double>(n->i);
    case NumberKind::floating: break;
  }
  return n->f;
}

Result<std::uint64_t> Reader::unsigned_integer(std::uint64_t max, std::string_view expected) {
  const int c = peek_non_space();
  if (c < 0) return std::unexpected(error_after_peek(EOF_VALUE));
  if (c != '-' && !is_digit(c)) return std::unexpected(invalid_type(expected));
  const auto n = number();
  if (!n) return std::unexpected(n.error());
  switch (n->kind) {
    case NumberKind::unsigned_integer:
      if (n->u <= max) return n->u;
      return std::unexpected(error_here(invalid("value", "integer `" + integer_text(n->u) + "`", expected)));
    case NumberKind::signed_integer:
      return std::unexpected(error_here(invalid("value", "integer `" + integer_text(n->i) + "`", expected)));
    case NumberKind::floating: break;
  }
  return std::unexpected(error_here(invalid("type", "floating point `" + float_text(n->f) + "`", expected)));
}

Result<bool> Reader::boolean() {
  const int c = peek_non_space();
  if (c < 0) return std::unexpected(error_after_peek(EOF_VALUE));
  if (c != 't' && c != 'f') return std::unexpected(invalid_type("a boolean"));
  ++pos_;
  if (auto r = ident(c == 't' ? "rue" : "alse"); !r) return std::unexpected(r.error());
  return c == 't';
}

Result<bool> Reader::skip_null() {
  if (peek_non_space() != 'n') return false;
  ++pos_;
  if (auto r = ident("ull"); !r) return std::unexpected(r.error());
  return true;
}

// Skips one value of any depth with an explicit stack of open brackets instead of recursion.
Result<std::string_view> Reader::skip() {
  std::string open;  // '[' or '{' for each bracket not yet closed
  std::size_t start = std::string_view::npos;
  while (true) {
    // One value, or the opening of an array or object.
    const int c = peek_non_space();
    if (start == std::string_view::npos) start = pos_;
    bool opened = false;
    switch (c) {
      case -1: return std::unexpected(error_after_peek(EOF_VALUE));
      case 'n': ++pos_; if (auto r = ident("ull"); !r) return std::unexpected(r.error()); break;
      case 't': ++pos_; if (auto r = ident("rue"); !r) return std::unexpected(r.error()); break;
      case 'f': ++pos_; if (auto r = ident("alse"); !r) return std::unexpected(r.error()); break;
      case '"': ++pos_; if (auto r = scan_string(nullptr); !r) return std::unexpected(r.error()); break;
      case '[': case '{':
        ++pos_;
        open += static_cast<char>(c);
        opened = true;
        break;
      default:
        if (c != '-' && !is_digit(c)) return std::unexpected(error_after_peek("expected value"));
        if (auto r = skip_number(); !r) return std::unexpected(r.error());
    }
    // Close what ends here; stop at a comma that leads to the next value.
    bool accept_comma = !opened;
    if (!opened && open.empty()) return in_.substr(start, pos_ - start);
    while (true) {
      const int d = peek_non_space();
      const char frame = open.back();
      if (d == ',' && accept_comma) {
        ++pos_;
        break;
      }
      if ((d == ']' && frame == '[') || (d == '}' && frame == '{')) {
        ++pos_;
        open.pop_back();
        if (open.empty()) return in_.substr(start, pos_ - start);
        accept_comma = true;
        continue;
      }
      if (d < 0) return std::unexpected(error_after_peek(frame == '[' ? EOF_LIST : EOF_OBJECT));
      if (accept_comma)
        return std::unexpected(error_after_peek(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`"));
      break;
    }
    // Inside an object the next thing is a key and its colon.
    if (open.back() == '{') {
      const int k = peek_non_space();
      if (k < 0) return std::unexpected(error_after_peek(EOF_OBJECT));
      if (k != '"') return std::unexpected(error_after_peek("key must be a string"));
      ++pos_;
      if (auto r = scan_string(nullptr); !r) return std::unexpected(r.error());
      if (auto r = colon(); !r) return std::unexpected(r.error());
    }
  }
}

// Moves past the separator to the next item of an open array or object (close is ']' or '}'):
// more is false at its end (the closing bracket stays unread). Gives the item's first byte.
[[gnu::always_inline]] inline Result<int> Reader::next_item(char close, std::string_view missing_separator,
                                                            std::string_view eof, bool& first, bool& more) {
  int c = peek_non_space();
  if (c == close) {
    more = false;
    return c;
  }
  if (c == ',' && !first) {
    ++pos_;
    c = peek_non_space();
  } else if (c >= 0 && !first) {
    return std::unexpected(error_after_peek(missing_separator));
  } else if (c < 0) {
    return std::unexpected(error_after_peek(eof));
  }
  first = false;
  if (c == close) return std::unexpected(error_after_peek(TRAILING_COMMA));
  if (c < 0) return std::unexpected(error_after_peek(EOF_VALUE));
  more = true;
  return c;
}

// Moves to the next element of an open array: more is false at its end (the ']' stays unread).
Status Reader::next_element(bool& first, bool& more) {
  if (auto r = next_item(']', "expected `,` or `]`", EOF_LIST, first, more); !r) return std::unexpected(r.error());
  return {};
}

Status Reader::end_sequence() {
  switch (peek_non_space()) {
    case ']': ++pos_; return {};
    case ',':
      ++pos_;
      return std::unexpected(error_after_peek(peek_non_space() == ']' ? TRAILING_COMMA : TRAILING_CHARACTERS));
    case -1: return std::unexpected(error_after_peek(EOF_LIST));
    default: return std::unexpected(error_after_peek(TRAILING_CHARACTERS));
  }
}

// Moves to the next member of an open object and reads its key: more is false at its end
// (the '}' stays unread).
Status Reader::next_key(bool& first, bool& more, std::string& key) {
  const auto item = next_item('}', "expected `,` or `}`", EOF_OBJECT, first, more);
  if (!item) return std::unexpected(item.error());
  if (!more) return {};
  if (*item != '"') return std::unexpected(error_after_peek("key must be a string"));
  ++pos_;
  key.clear();
  return scan_string(&key);
}

[[gnu::always_inline]] inline Status Reader::colon() {
  const int c = peek_non_space();
  if (c == ':') {
    ++pos_;
    return {};
  }
  return std::unexpected(error_after_peek(c < 0 ? EOF_OBJECT : "expected `:`"));
}

Status Reader::end_object() {
  switch (peek_non_space()) {
    case '}': ++pos_; return {};
    case ',': return std::unexpected(error_after_peek(TRAILING_COMMA));
    case -1: return std::unexpected(error_after_peek(EOF_OBJECT));
    default: return std::unexpected(error_after_peek(TRAILING_CHARACTERS));
  }
}

Status Reader::sequence(FunctionRef<Status()> element, std::string_view expected) {
  const int c = peek_non_space();
  if (c < 0) return std::unexpected(error_after_peek(EOF_VALUE));
  if (c != '[') return std::unexpected(invalid_type(expected));
  ++pos_;
  Status result;
  for (bool first = true, more = true;;) {
    result = next_element(first, more);
    if (!result || !more) break;
    result = element();
    if (!result) break;
  }
  // The end is read even after a failure, so that the failure's place is past it.
  const Status end = end_sequence();
  if (!result) return std::unexpected(place(std::move(result.error())));
  if (!end) return std::unexpected(end.error());
  return {};
}

Status Reader::map(FunctionRef<Status(std::string&& key)> member, std::string_view expected) {
  const int c = peek_non_space();
  if (c < 0) return std::unexpected(error_after_peek(EOF_VALUE));
  if (c != '{') return std::unexpected(invalid_type(expected));
  ++pos_;
  Status result;
  std::string key;
  for (bool first = true, more = true;;) {
    result = next_key(first, more, key);
    if (!result || !more) break;
    result = colon();
    if (!result) break;
    result = member(std::move(key));
    if (!result) break;
  }
  // The end is read even after a failure, so that the failure's place is past it.
  const Status end = end_object();
  if (!result) return std::unexpected(place(std::move(result.error())));
  if (!end) return std::unexpected(end.error());
  return {};
}

Status Reader::field_value(const Field& field, std::size_t index, FunctionRef<Status(std::size_t)> member) {
  if (!field.required) {
    const auto null = skip_null();
    if (!null) return std::unexpected(null.error());
    if (*null) return {};
  }
  return member(index);
}

Status Reader::record_members(std::span<const Field> fields, FunctionRef<Status(std::size_t)> member) {
  // Records are small: a bit per field is enough to see duplicates and missing members.
  std::uint64_t seen = 0;
  std::string decoded;  // a key that had to be decoded
  for (bool first = true, more = true;;) {
    const auto item = next_item('}', "expected `,` or `}`", EOF_OBJECT, first, more);
    if (!item) return std::unexpected(item.error());
    if (!more) break;
    if (*item != '"') return std::unexpected(error_after_peek("key must be a string"));
    ++pos_;
    // A key of plain ASCII (every field name) is compared where it stands; any other is decoded
    // and checked as every string is, with the same errors.
    std::string_view key;
    bool high = false;
    const std::size_t end = find_string_special(in_, pos_, high);
    if (end < in_.size() && in_[end] == '"' && !high) {
      key = in_.substr(pos_, end - pos_);
      pos_ = end + 1;
    } else {
      decoded.clear();
      if (auto r = scan_string(&decoded); !r) return r;
      key = decoded;
    }
    const auto found = std::find_if(fields.begin(), fields.end(),
                                    [&](const Field& f) { return f.key.size() == key.size() && f.key == key; });
    if (found == fields.end()) {
      if (auto r = colon(); !r) return r;
      if (auto r = skip(); !r) return std::unexpected(r.error());
      continue;
    }
    const auto index = static_cast<std::size_t>(found - fields.begin());
    if (seen & (std::uint64_t{1} << index))
      return std::unexpected(Error::custom("duplicate field `" + std::string(key) + "`"));
    seen |= std::uint64_t{1} << index;
    if (auto r = colon(); !r) return r;
    if (auto r = field_value(*found, index, member); !r) return r;
  }
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (fields[i].required && !(seen & (std::uint64_t{1} << i)))
      return std::unexpected(Error::custom("missing field `" + std::string(fields[i].key) + "`"));
  return {};
}

Status Reader::record_values(std::string_view expected, std::span<const Field> fields,
                             FunctionRef<Status(std::size_t)> member) {
  // The length named in errors counts the members every array must hold.
  const auto first_late = std::find_if(fields.begin(), fields.end(), [](const Field& f) { return f.late; });
  const auto needed = static_cast<std::size_t>(first_late - fields.begin());
  bool first = true;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    bool more = true;
    if (auto r = next_element(first, more); !r) return r;
    if (!more) {
      if (i >= needed) return {};
      std::string text = "invalid length " + integer_text(i) + ", expected " + std::string(expected) + " with " +
                         integer_text(needed) + (needed == 1 ? " element" : " elements");
      return std::unexpected(Error::custom(std::move(text)));
    }
    if (auto r = field_value(fields[i], i, member); !r) return r;
  }
  return {};
}

Status Reader::record(std::string_view expected, std::span<const Field> fields,
                      FunctionRef<Status(std::size_t)> member) {
  const int c = peek_non_space();
  if (c < 0) return std::unexpected(error_after_peek(EOF_VALUE));
  if (c != '[' && c != '{') return std::unexpected(invalid_type(expected));
  ++pos_;
  const Status result = c == '{' ? record_members(fields, member) : record_values(expected, fields, member);
  // The end is read even after a failure, so that the failure's place is past it.
  const Status end = c == '{' ? end_object() : end_sequence();
  if (!result) return std::unexpected(place(result.error()));
  if (!end) return std::unexpected(end.error());
  return {};
}

Status Reader::finish() {
  if (peek_non_space() >= 0) return std::unexpected(error_after_peek(TRAILING_CHARACTERS));
  return {};
}

}  // namespace zelk::json
