/*
 * Turns the text of an absolute URL into a Url record and writes such a record back out as text.
 * parse_url first strips the input with clean_up, then Parser::run feeds it one code point at a
 * time to step, whose states fill the fields of one Url from scheme to fragment. There is no base
 * URL, so text without a scheme fails. Host text goes to parse_host, which picks an IPv6 address,
 * an opaque host, or a domain that may turn out to be an IPv4 address. Every part is stored
 * already percent-encoded or normalized, so href only has to join the parts.
 */
#include "desktop/web/url.h"

#include <array>

#include "desktop/web/idna.h"
#include "support/text.h"

namespace zelk {
namespace {

// Lies above the largest code point, 0x10FFFF, so it cannot be mistaken for input. It also fails
// the ASCII class tests below, so loops over digits stop at the end without a bounds check.
constexpr char32_t END = 0xFFFFFFFF;  // the "end of input" code point of the state machine

using Text = std::u32string;
using TextView = std::u32string_view;

// --- Character classes and percent-encoding -----------------------------------------------------

bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex(char32_t c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char32_t ascii_lower(char32_t c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }
// c must satisfy is_ascii_hex; other characters give a meaningless number.
int hex_value(char32_t c) {
  if (is_ascii_digit(c)) return int(c - '0');
  return int(ascii_lower(c) - 'a' + 10);
}

// None of the in_..._set functions holds '%', so an escape already present in the input passes
// through unchanged: "%20" stays "%20" and does not become "%2520". The sets build on each other,
// so a character added to one also reaches those that call it.
bool in_c0_control_set(char32_t c) { return c < 0x20 || c > 0x7E; }
bool in_fragment_set(char32_t c) {
  return in_c0_control_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}
bool in_query_set(char32_t c) {
  return in_c0_control_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
}
bool in_special_query_set(char32_t c) { return in_query_set(c) || c == '\''; }
bool in_path_set(char32_t c) {
  return in_query_set(c) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
}
bool in_userinfo_set(char32_t c) {
  return in_path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') ||
         c == '|';
}

bool is_forbidden_host_code_point(char32_t c) {
  switch (c) {
    case 0x00: case 0x09: case 0x0A: case 0x0D: case ' ': case '#': case '/': case ':': case '<': case '>':
    case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}
// Applied to a domain after percent-decoding, so a '%' found here was itself escaped or did not
// start a valid escape.
bool is_forbidden_domain_code_point(char32_t c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// Appends c, percent-encoding its UTF-8 bytes when it is in the set.
template <typename Set>
void append_encoded(std::string& out, char32_t c, Set in_set) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  if (!in_set(c)) {
    out += static_cast<char>(c);  // every set holds all non-ASCII code points
    return;
  }
  // A code point is escaped byte by byte in UTF-8: U+00E9 is the bytes C3 A9 and becomes "%C3%A9".
  std::string bytes;
  append_utf8(bytes, c);
  for (const unsigned char b : bytes) {
    out += '%';
    out += HEX[b >> 4];
    out += HEX[b & 0xF];
  }
}

template <typename Set>
std::string encode(TextView text, Set in_set) {
  std::string out;
  for (const char32_t c : text) append_encoded(out, c, in_set);
  return out;
}

// UTF-8 bytes to code points; a byte that is not part of a well-formed sequence reads as U+FFFD.
Text decode_lossy(std::string_view bytes) {
  Text out;
  for (std::size_t i = 0; i < bytes.size();) {
    char32_t cp;
    const std::size_t len = decode_utf8(bytes, i, cp);
    if (len == 0) {
      out += U'\uFFFD';
      // Only one byte is skipped after a failure, so a valid sequence that starts at the next byte
      // is still read.
      ++i;
    } else {
      out += cp;
      i += len;
    }
  }
  return out;
}

std::string to_utf8_text(TextView text) {
  std::string out;
  for (const char32_t c : text) append_utf8(out, c);
  return out;
}

std::string percent_decode(std::string_view bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Both digits must be inside the input; a '%' without two hex digits after it is copied as it
    // stands. Where char is signed, a byte from 0x80 up converts to a huge char32_t that no hex
    // range matches.
    if (bytes[i] == '%' && i + 2 < bytes.size() && is_ascii_hex(char32_t(bytes[i + 1])) &&
        is_ascii_hex(char32_t(bytes[i + 2]))) {
      out += static_cast<char>(hex_value(char32_t(bytes[i + 1])) * 16 + hex_value(char32_t(bytes[i + 2])));
      i += 2;
    } else {
      out += bytes[i];
    }
  }
  return out;
}

// --- Punycode (RFC 3492), to check "xn--" labels of ASCII names --------------------------------

bool is_valid_punycode(std::string_view input) {
  constexpr std::uint32_t BASE = 36, TMIN = 1, TMAX = 26, SKEW = 38, DAMP = 700, INITIAL_BIAS = 72, INITIAL_N = 128;
  constexpr std::uint32_t LIMIT = 0x10FFFF;
  // Picks the bias for the next number from the size of the last one. The first delta is damped
  // far more strongly, because it also covers the jump from the initial code point.
  auto adapt = [](std::uint32_t delta, std::uint32_t points, bool first) {
    delta = first ? delta / DAMP : delta / 2;
    delta += delta / points;
    std::uint32_t k = 0;
    while (delta > ((BASE - TMIN) * TMAX) / 2) {
      delta /= BASE - TMIN;
      k += BASE;
    }
    return k + (BASE - TMIN + 1) * delta / (delta + SKEW);
  };
  // The last '-' separates literal characters from the encoded part, so earlier hyphens count as
  // literals. Without one, the whole input is encoded.
  const std::size_t delimiter = input.rfind('-');
  std::uint32_t output_length = 0;
  std::size_t pos = 0;
  if (delimiter != std::string_view::npos) {
    for (std::size_t i = 0; i < delimiter; ++i) {
      if (static_cast<unsigned char>(input[i]) >= 0x80) return false;
    }
    output_length = static_cast<std::uint32_t>(delimiter);
    pos = delimiter + 1;
  }
  std::uint64_t n = INITIAL_N, i = 0;
  std::uint32_t bias = INITIAL_BIAS;
  while (pos < input.size()) {
    const std::uint64_t old_i = i;
    std::uint64_t w = 1;
    for (std::uint32_t k = BASE;; k += BASE) {
      // Input that ends inside a variable-length number is an error; the only good place to stop
      // is between two numbers.
      if (pos >= input.size()) return false;
      const char c = input[pos++];
      std::uint32_t digit;
      if (c >= 'a' && c <= 'z') {
        digit = std::uint32_t(c - 'a');
      } else if (c >= 'A' && c <= 'Z') {
        digit = std::uint32_t(c - 'A');
      } else if (c >= '0' && c <= '9') {
        digit = std::uint32_t(c - '0' + 26);
      } else {
        return false;
      }
      i += digit * w;
      // i and w are held to 32 bits after each step, so digit * w, at most 35 * 0xFFFFFFFF, cannot
      // overflow the 64-bit sum.
      if (i > 0xFFFFFFFFu) return false;
      const std::uint32_t t = k <= bias ? TMIN : (k >= bias + TMAX ? TMAX : k - bias);
      if (digit < t) break;
      w *= BASE - t;
      if (w > 0xFFFFFFFFu) return false;
    }
    ++output_length;
    bias = adapt(static_cast<std::uint32_t>(i - old_i), output_length, old_i == 0);
    // i counts through all insert positions of all code points in turn, so the quotient advances
    // the code point and the remainder is the position. Surrogates and values above 0x10FFFF are
    // refused.
    n += i / output_length;
    i %= output_length;
    if (n > LIMIT || (n >= 0xD800 && n <= 0xDFFF)) return false;
    ++i;
  }
  return true;
}

// --- Hosts --------------------------------------------------------------------------------------

// The IPv4 number parser; nullopt on failure. Values above 2^32 are capped (they fail later).
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
  // An empty part fails, but a bare "0x" passes as 0, since nothing is left after the prefix.
  // "010" is octal 8, and "08" fails because 8 is not an octal digit.
  if (part.empty()) return std::nullopt;
  unsigned radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (const char ch : part) {
    const char32_t c = static_cast<unsigned char>(ch);
    unsigned digit;
    if (radix == 16 && is_ascii_hex(c)) {
      digit = unsigned(hex_value(c));
    } else if (is_ascii_digit(c) && unsigned(c - '0') < radix) {
      digit = unsigned(c - '0');
    } else {
      return std::nullopt;
    }
    value = value * radix + digit;
    // Capping after each digit keeps value small enough for the next multiplication however long
    // the part is. 2^32 is above every limit that parse_ipv4 applies, so a capped number is still
    // refused.
    if (value > 0xFFFFFFFFull) value = 0x100000000ull;
  }
  return value;
}

// Gives at least one part, even for empty text, so callers may use back() directly; "a.b." gives
// "a", "b" and "". The parts are views into text, which must outlive them.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

bool ends_in_a_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X') &&
         last.find_first_not_of("0123456789abcdefABCDEF", 2) == std::string_view::npos;
}

std::expected<std::string, std::string> parse_ipv4(std::string_view text) {
  auto parts = split_dots(text);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::unexpected("invalid IPv4 address");
  std::vector<std::uint64_t> numbers;
  for (const auto part : parts) {
    const auto number = parse_ipv4_number(part);
    if (!number) return std::unexpected("invalid IPv4 address");
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::unexpected("invalid IPv4 address");
  }
  if (numbers.back() >= (1ull << (8 * (5 - numbers.size())))) return std::unexpected("invalid IPv4 address");
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift != 0) out += '.';
  }
  return out;
}

// Takes the text between the brackets and returns the shortened form with brackets added. Pieces
// are stored from the left as they are read, and those after "::" are moved to the right end once
// the count is known.
std::expected<std::string, std::string> parse_ipv6(TextView input) {
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  std::optional<int> compress;
  std::size_t p = 0;
  auto at = [&](std::size_t i) { return i < input.size() ? input[i] : END; };
  const std::unexpected<std::string> invalid("invalid IPv6 address");

  if (at(p) == ':') {
    if (at(p + 1) != ':') return invalid;
    p += 2;
    // "::" takes up one piece index itself, and compress remembers the index after it. The skipped
    // piece keeps its initial zero, so "::" stands for at least one zero piece.
    compress = ++piece;
  }
  while (at(p) != END) {
    if (piece == 8) return invalid;
    if (at(p) == ':') {
      if (compress) return invalid;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && is_ascii_hex(at(p))) {
      value = value * 16 + unsigned(hex_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return invalid;
      // The digits just read as hex belong to a dotted IPv4 tail, so the pointer goes back to read
      // them as decimal. The tail fills two pieces, hence piece may be at most 6.
      p -= std::size_t(length);
      if (piece > 6) return invalid;
      int numbers_seen = 0;
      while (at(p) != END) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return invalid;
          }
        }
        if (!is_ascii_digit(at(p))) return invalid;
        while (is_ascii_digit(at(p))) {
          const unsigned number = unsigned(at(p) - '0');
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            // A second digit after a leading zero is refused, so "01" fails here, unlike in
            // parse_ipv4, where it is octal.
            return invalid;
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return invalid;
          ++p;
        }
        // Two decimal numbers share one 16-bit piece, the first in the high byte: "1.2" gives
        // 0x0102. The piece index therefore moves on after the second and fourth numbers only.
        address[std::size_t(piece)] = std::uint16_t(address[std::size_t(piece)] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return invalid;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single ':' must be followed by another piece or by the second ':' of "::", so "1:"
      // fails.
      if (at(p) == END) return invalid;
    } else if (at(p) != END) {
      return invalid;
    }
    address[std::size_t(piece)] = std::uint16_t(value);
    ++piece;
  }
  if (compress) {
    // swaps is the number of pieces read after "::". For "::1", compress is 1 and piece is 2, so
    // one swap exchanges address[7] with address[1], and the zeros end up in the middle.
    int swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[std::size_t(piece)], address[std::size_t(*compress + swaps - 1)]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return invalid;
  }

  // Serialization: the first longest run of two or more zero pieces becomes "::".
  int best_start = -1, best_length = 1;
  for (int i = 0; i < 8;) {
    if (address[std::size_t(i)] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[std::size_t(j)] == 0) ++j;
    // The strict comparison keeps the first of equally long runs, and the starting length of 1
    // leaves a single zero piece written as "0".
    if (j - i > best_length) {
      best_start = i;
      best_length = j - i;
    }
    i = j;
  }
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out = "[";
  for (int i = 0; i < 8; ++i) {
    if (i == best_start) {
      // After an earlier piece its ':' is already written, so one more completes "::"; at the very
      // start both are needed.
      out += i == 0 ? "::" : ":";
      i += best_length - 1;
      continue;
    }
    const unsigned v = address[std::size_t(i)];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (v >> shift) & 0xF;
      if (digit != 0 || started || shift == 0) {
        out += HEX[digit];
        started = true;
      }
    }
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// Pure ASCII names are lower-cased here without going through idna_to_ascii, and only their "xn--"
// labels get a Punycode check. A name with any other character goes through idna_to_ascii whole.
// The result is never empty on success.
std::expected<std::string, std::string> domain_to_ascii(TextView domain) {
  bool ascii = true;
  for (const char32_t c : domain) ascii = ascii && c < 0x80;
  std::string result;
  if (ascii) {
    for (const char32_t c : domain) result += static_cast<char>(ascii_lower(c));
    for (const auto label : split_dots(result)) {
      if (label.starts_with("xn--") && !is_valid_punycode(label.substr(4))) {
        return std::unexpected("invalid Punycode in host");
      }
    }
  } else {
    auto converted = idna_to_ascii(to_utf8_text(domain));
    if (!converted) return std::unexpected("invalid international host name");
    result = std::move(*converted);
  }
  if (result.empty()) return std::unexpected("empty host");
  return result;
}

std::expected<std::string, std::string> parse_host(TextView input, bool not_special) {
  if (!input.empty() && input.front() == '[') {
    // A lone "[" fails here too, as its last character is not ']', so the subtraction below cannot
    // wrap.
    if (input.back() != ']') return std::unexpected("invalid IPv6 address");
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  // A scheme that is not special keeps its host as opaque text: no decoding, lower-casing or IPv4
  // reading, and an empty host is allowed.
  if (not_special) {
    for (const char32_t c : input) {
      if (is_forbidden_host_code_point(c)) return std::unexpected("invalid character in host");
    }
    return encode(input, in_c0_control_set);
  }
  // Decoding happens before the domain checks, so escaped bytes can form one character: "%C3%BC"
  // is read as U+00FC. The forbidden characters are then looked for in the final ASCII form, which
  // catches "%2F" once it has become '/'.
  const Text domain = decode_lossy(percent_decode(to_utf8_text(input)));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return ascii;
  for (const char c : *ascii) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) {
      return std::unexpected("invalid character in host");
    }
  }
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

// --- Paths --------------------------------------------------------------------------------------

bool is_windows_drive_letter(TextView s) { return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|'); }
bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(char32_t(s[0])) && s[1] == ':';
}

// ascii must be given in lower case, because only s is folded.
bool equals_ascii_nocase(TextView s, std::string_view ascii) {
  if (s.size() != ascii.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (ascii_lower(s[i]) != char32_t(ascii[i])) return false;
  }
  return true;
}
bool is_single_dot_segment(TextView s) { return s == U"." || equals_ascii_nocase(s, "%2e"); }
bool is_double_dot_segment(TextView s) {
  return s == U".." || equals_ascii_nocase(s, ".%2e") || equals_ascii_nocase(s, "%2e.") ||
         equals_ascii_nocase(s, "%2e%2e");
}

// --- The state machine --------------------------------------------------------------------------

enum class State {
  scheme_start, scheme, special_authority_slashes, special_authority_ignore_slashes, path_or_authority,
  authority, host, port, file, file_slash, file_host, path_start, path, opaque_path, query, fragment,
};

// Holds the state of one parse. run moves the finished Url out, so each Parser serves a single
// call.
class Parser {
 public:
  explicit Parser(Text input) : input_(std::move(input)) {}

  std::expected<Url, std::string> run() {
    // As in the standard, a state may step the pointer back so that the end is seen again.
    for (;; ++p_) {
      const char32_t c = p_ < size() ? input_[std::size_t(p_)] : END;
      // An empty string means success, so a state must never return an empty text for a failure.
      if (auto failed = step(c); !failed.empty()) return std::unexpected(std::move(failed));
      if (p_ >= size()) return std::move(url_);
    }
  }

 private:
  std::ptrdiff_t size() const { return std::ptrdiff_t(input_.size()); }
  bool remaining_starts_with(char32_t c) const { return p_ + 1 < size() && input_[std::size_t(p_ + 1)] == c; }

  void shorten_path() {
    auto& path = url_.path_segments;
    if (url_.scheme == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) return;
    if (!path.empty()) path.pop_back();
  }

  // One code point (or the end) in the current state; gives a failure text, or "" to go on.
  std::string step(char32_t c) {
    // Read before the state acts, so it is still false while the scheme is being gathered.
    const bool special = url_.special();
    // For special schemes a backslash separates parts just as '/' does.
    const bool slash = c == '/' || (special && c == '\\');
    switch (state_) {
      case State::scheme_start:
        if (!is_ascii_alpha(c)) return "missing scheme";
        buffer_ += ascii_lower(c);
        state_ = State::scheme;
        return {};

      case State::scheme:
        if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer_ += ascii_lower(c);
          return {};
        }
        if (c != ':') return "missing scheme";
        url_.scheme = to_utf8_text(buffer_);
        buffer_.clear();
        // The scheme has only now been stored, so special() is asked again here; the local value
        // above was taken while it was empty.
        if (url_.scheme == "file") {
          state_ = State::file;
        } else if (url_.special()) {
          state_ = State::special_authority_slashes;
        } else if (remaining_starts_with('/')) {
          state_ = State::path_or_authority;
          ++p_;
        } else {
          url_.opaque_path = true;
          url_.path_segments.assign(1, std::string());
          state_ = State::opaque_path;
        }
        return {};

      case State::special_authority_slashes:
        state_ = State::special_authority_ignore_slashes;
        if (c == '/' && remaining_starts_with('/')) {
          ++p_;
        } else {
          --p_;
        }
        return {};

      case State::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
          state_ = State::authority;
          --p_;
        }
        return {};

      case State::path_or_authority:
        if (c == '/') {
          state_ = State::authority;
        } else {
          state_ = State::path;
          --p_;
        }
        return {};

      case State::authority:
        if (c == '@') {
          // Only the last '@' ends the credentials. An earlier one belongs to them and is put back
          // escaped: "a@b@host" gives the user name "a%40b".
          if (at_sign_seen_) buffer_.insert(0, U"%40");
          at_sign_seen_ = true;
          for (const char32_t b : buffer_) {
            // The first ':' splits user name from password and is dropped; later ones are part of
            // the password and get escaped.
            if (b == ':' && !password_token_seen_) {
              password_token_seen_ = true;
              continue;
            }
            append_encoded(password_token_seen_ ? url_.password : url_.username, b, in_userinfo_set);
          }
          buffer_.clear();
        } else if (c == END || slash || c == '?' || c == '#') {
          if (at_sign_seen_ && buffer_.empty()) return "missing host";
          // What was gathered since the last '@' is the host and port after all. The pointer goes
          // back over it, plus one for the increment in run, and the host state reads it again.
          p_ -= std::ptrdiff_t(buffer_.size()) + 1;
          buffer_.clear();
          state_ = State::host;
        } else {
          buffer_ += c;
        }
        return {};

      case State::host:
        // A ':' inside brackets belongs to an IPv6 address and does not start the port.
        if (c == ':' && !inside_brackets_) {
          if (buffer_.empty()) return "missing host";
          auto host = parse_host(buffer_, !special);
          if (!host) return host.error();
          url_.host = std::move(*host);
          buffer_.clear();
          state_ = State::port;
        } else if (c == END || slash || c == '?' || c == '#') {
          // The delimiter, or the end, is left for path_start to read.
          --p_;
          if (special && buffer_.empty()) return "missing host";
          auto host = parse_host(buffer_, !special);
          if (!host) return host.error();
          url_.host = std::move(*host);
          buffer_.clear();
          state_ = State::path_start;
        } else {
          if (c == '[') inside_brackets_ = true;
          if (c == ']') inside_brackets_ = false;
          buffer_ += c;
        }
        return {};

      case State::port:
        if (is_ascii_digit(c)) {
          buffer_ += c;
          return {};
        }
        if (c != END && !slash && c != '?' && c != '#') return "invalid port";
        if (!buffer_.empty()) {
          std::uint32_t port = 0;
          for (const char32_t d : buffer_) {
            port = port * 10 + (d - '0');
            // Checking after each digit keeps the number from overflowing, while leading zeros are
            // harmless: "0080" is 80.
            if (port > 65535) return "invalid port";
          }
          const auto default_value = default_port(url_.scheme);
          if (default_value && *default_value == port) {
            url_.port.reset();
          } else {
            url_.port = static_cast<std::uint16_t>(port);
          }
          buffer_.clear();
        }
        state_ = State::path_start;
        --p_;
        return {};

      case State::file:
        url_.host = std::string();
        if (c == '/' || c == '\\') {
          state_ = State::file_slash;
        } else {
          state_ = State::path;
          --p_;
        }
        return {};

      case State::file_slash:
        if (c == '/' || c == '\\') {
          state_ = State::file_host;
        } else {
          state_ = State::path;
          --p_;
        }
        return {};

      case State::file_host:
        if (c == END || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p_;
          if (is_windows_drive_letter(buffer_)) {
            // The drive letter stays in the buffer and becomes the first path segment.
            state_ = State::path;
          } else if (buffer_.empty()) {
            url_.host = std::string();
            state_ = State::path_start;
          } else {
            auto host = parse_host(buffer_, false);
            if (!host) return host.error();
            // For file URLs "localhost" means the same as no host, so both give one form.
            url_.host = *host == "localhost" ? std::string() : std::move(*host);
            buffer_.clear();
            state_ = State::path_start;
          }
        } else {
          buffer_ += c;
        }
        return {};

      case State::path_start:
        if (special) {
          state_ = State::path;
          if (c != '/' && c != '\\') --p_;
        } else if (c == '?') {
          url_.query = std::string();
          state_ = State::query;
        } else if (c == '#') {
          url_.fragment = std::string();
          state_ = State::fragment;
        } else if (c != END) {
          state_ = State::path;
          if (c != '/') --p_;
        }
        return {};

      case State::path:
        if (c == END || slash || c == '?' || c == '#') {
          if (is_double_dot_segment(buffer_)) {
            shorten_path();
            // Without a slash after it, the dot segment is the last one, and an empty segment
            // keeps the trailing slash: "/a/b/.." becomes "/a/", while "/a/b/../c" becomes "/a/c".
            if (!slash) url_.path_segments.emplace_back();
          } else if (is_single_dot_segment(buffer_)) {
            if (!slash) url_.path_segments.emplace_back();
          } else {
            if (url_.scheme == "file" && url_.path_segments.empty() && is_windows_drive_letter(buffer_)) {
              // "C|" is rewritten to "C:" so that shorten_path, which knows only the ':' form,
              // recognises it.
              buffer_[1] = ':';
            }
            // The buffer holds raw code points, so that dot segments are recognised before encoding.
            url_.path_segments.push_back(encode(buffer_, in_path_set));
          }
          buffer_.clear();
          if (c == '?') {
            // Setting the field to an empty string marks the query as present, so a bare "?"
            // survives in href. The query state also relies on it when it appends; the fragment
            // works the same way.
            url_.query = std::string();
            state_ = State::query;
          } else if (c == '#') {
            url_.fragment = std::string();
            state_ = State::fragment;
          }
        } else {
          buffer_ += c;
        }
        return {};

      case State::opaque_path:
        if (c == '?') {
          url_.query = std::string();
          state_ = State::query;
        } else if (c == '#') {
          url_.fragment = std::string();
          state_ = State::fragment;
        } else if (c == ' ') {
          // A space just before '?' or '#' would end the URL if that part were later cut off, and
          // clean_up would strip it on the next parse. Escaping it keeps the path stable.
          const bool before_query_or_fragment = remaining_starts_with('?') || remaining_starts_with('#');
          url_.path_segments[0] += before_query_or_fragment ? "%20" : " ";
        } else if (c != END) {
          append_encoded(url_.path_segments[0], c, in_c0_control_set);
        }
        return {};

      case State::query:
        if (c == END || c == '#') {
          *url_.query += special ? encode(buffer_, in_special_query_set) : encode(buffer_, in_query_set);
          buffer_.clear();
          if (c == '#') {
            url_.fragment = std::string();
            state_ = State::fragment;
          }
        } else {
          buffer_ += c;
        }
        return {};

      case State::fragment:
        if (c != END) append_encoded(*url_.fragment, c, in_fragment_set);
        return {};
    }
    return {};
  }

  Text input_;
  // Index of the code point being read. Since run adds one after each step, subtracting one reads
  // the same code point again and adding one skips the next.
  std::ptrdiff_t p_ = 0;
  State state_ = State::scheme_start;
  // Text gathered for the part being read. A state empties it before handing over, except that
  // file_host leaves a drive letter in it for the path state.
  Text buffer_;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
  Url url_;
};

// Leading and trailing C0 controls and spaces go; tabs and newlines anywhere go.
Text clean_up(std::string_view input) {
  // Decoding comes first, so the parser sees only whole code points and malformed bytes are
  // already U+FFFD.
  Text text = decode_lossy(input);
  std::size_t begin = 0, end = text.size();
  while (begin < end && text[begin] <= 0x20) ++begin;
  while (end > begin && text[end - 1] <= 0x20) --end;
  Text out;
  for (std::size_t i = begin; i < end; ++i) {
    if (text[i] != '\t' && text[i] != '\n' && text[i] != '\r') out += text[i];
  }
  return out;
}

}  // namespace

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// "file" is tested on its own because it is special but has no default port.
bool Url::special() const {
  return scheme == "file" || default_port(scheme).has_value();
}

std::string Url::pathname() const {
  if (opaque_path) return path_segments.empty() ? std::string() : path_segments[0];
  std::string out;
  // Each segment brings its own leading slash, so a last empty segment gives a trailing one: "a"
  // and "" make "/a/".
  for (const auto& segment : path_segments) out += "/" + segment;
  return out;
}

std::string Url::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out.append(":").append(password);
      out += "@";
    }
    out += *host;
    if (port) out.append(":").append(std::to_string(*port));
  } else if (!opaque_path && path_segments.size() > 1 && path_segments[0].empty()) {
    // Without a host, a path such as "//x" would be read back as an authority. The added "/." is a
    // dot segment that parsing removes, so "foo:/.//x" gives the same two segments, "" and "x",
    // again.
    out += "/.";
  }
  out += pathname();
  if (query) out.append("?").append(*query);
  if (fragment) out.append("#").append(*fragment);
  return out;
}

std::expected<Url, std::string> parse_url(std::string_view input) { return Parser(clean_up(input)).run(); }

}  // namespace zelk
