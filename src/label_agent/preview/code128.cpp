#include "label_agent/preview/code128.h"

#include <array>

namespace zelk {
namespace {

// Bar/space widths of the symbol characters 0 to 105 (six elements, 11 modules each).
constexpr std::array<const char*, 106> PATTERNS = {
    "212222", "222122", "222221", "121223", "121322", "131222", "122213", "122312", "132212", "221213",
    "221312", "231212", "112232", "122132", "122231", "113222", "123122", "123221", "223211", "221132",
    "221231", "213212", "223112", "312131", "311222", "321122", "321221", "312212", "322112", "322211",
    "212123", "212321", "232121", "111323", "131123", "131321", "112313", "132113", "132311", "211313",
    "231113", "231311", "112133", "112331", "132131", "113123", "113321", "133121", "313121", "211331",
    "231131", "213113", "213311", "213131", "311123", "311321", "331121", "312113", "312311", "332111",
    "314111", "221411", "431111", "111224", "111422", "121124", "121421", "141122", "141221", "112214",
    "112412", "122114", "122411", "142112", "142211", "241211", "221114", "413111", "241112", "134111",
    "111242", "121142", "121241", "114212", "124112", "124211", "411212", "421112", "421211", "212141",
    "214121", "412121", "111143", "111341", "131141", "114113", "114311", "411113", "411311", "113141",
    "114131", "311141", "411131", "211412", "211214", "211232"};
constexpr const char* STOP_PATTERN = "2331112";

constexpr std::uint8_t SHIFT = 98, CODE_C = 99, CODE_B = 100, CODE_A = 101;
constexpr std::uint8_t START_A = 103, START_B = 104, START_C = 105, STOP = 106;

enum class Set { A, B, C };

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_control(unsigned char c) { return c < 32; }    // only in set A
bool is_lower(unsigned char c) { return c >= 96; }     // ` a-z { | } ~ DEL: only in set B

// For every position: the length of the run of digits that starts there, and where the next
// control and the next lower-case character are (the data's size when there is none), so that
// each choice below looks ahead in constant time.
struct Lookahead {
  std::vector<std::size_t> digits, next_control, next_lower;

  explicit Lookahead(std::string_view data)
      : digits(data.size() + 1, 0), next_control(data.size() + 1, data.size()), next_lower(data.size() + 1, data.size()) {
    for (std::size_t i = data.size(); i-- > 0;) {
      const auto c = static_cast<unsigned char>(data[i]);
      digits[i] = is_digit(c) ? digits[i + 1] + 1 : 0;
      next_control[i] = is_control(c) ? i : next_control[i + 1];
      next_lower[i] = is_lower(c) ? i : next_lower[i + 1];
    }
  }
  // Set A when a control character comes before any lower-case one, else set B.
  Set a_or_b(std::size_t from) const { return next_control[from] < next_lower[from] ? Set::A : Set::B; }
};

std::uint8_t value_in(Set set, unsigned char c) {
  if (set == Set::A && is_control(c)) return static_cast<std::uint8_t>(c + 64);
  return static_cast<std::uint8_t>(c - 32);
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> code128_symbols(std::string_view data) {
  if (data.empty()) return std::unexpected("no data to encode");
  for (const char ch : data)
    if (static_cast<unsigned char>(ch) > 127) return std::unexpected("characters outside ASCII cannot be encoded");

  const Lookahead ahead(data);
  std::vector<std::uint8_t> out;
  Set set;
  if ((data.size() == 2 && ahead.digits[0] == 2) || ahead.digits[0] >= 4) {
    set = Set::C;
    out.push_back(START_C);
  } else {
    set = ahead.a_or_b(0);
    out.push_back(set == Set::A ? START_A : START_B);
  }

  for (std::size_t i = 0; i < data.size();) {
    const auto c = static_cast<unsigned char>(data[i]);
    if (set == Set::C) {
      if (ahead.digits[i] >= 2) {
        out.push_back(static_cast<std::uint8_t>((c - '0') * 10 + (data[i + 1] - '0')));
        i += 2;
        continue;
      }
      // A lone digit or another character: back to A or B.
      set = ahead.a_or_b(i);
      out.push_back(set == Set::A ? CODE_A : CODE_B);
      continue;
    }
    if (const std::size_t run = ahead.digits[i]; run >= 4) {
      // An odd run keeps its first digit in the current set.
      if (run % 2 == 1) {
        out.push_back(value_in(set, c));
        ++i;
      }
      out.push_back(CODE_C);
      set = Set::C;
      continue;
    }
    if (set == Set::B && is_control(c)) {
      // A shift is enough when lower case comes back before the next control character.
      if (ahead.next_lower[i + 1] < ahead.next_control[i + 1]) {
        out.push_back(SHIFT);
        out.push_back(value_in(Set::A, c));
        ++i;
        continue;
      }
      out.push_back(CODE_A);
      set = Set::A;
    } else if (set == Set::A && is_lower(c)) {
      if (ahead.next_control[i + 1] < ahead.next_lower[i + 1]) {
        out.push_back(SHIFT);
        out.push_back(value_in(Set::B, c));
        ++i;
        continue;
      }
      out.push_back(CODE_B);
      set = Set::B;
    }
    out.push_back(value_in(set, c));
    ++i;
  }

  std::size_t check = out.front();
  for (std::size_t i = 1; i < out.size(); ++i) check = (check + i % 103 * out[i]) % 103;
  out.push_back(static_cast<std::uint8_t>(check));
  out.push_back(STOP);
  return out;
}

std::vector<std::uint8_t> code128_widths(const std::vector<std::uint8_t>& symbols) {
  std::vector<std::uint8_t> widths;
  widths.reserve(symbols.size() * 6 + 1);
  for (const std::uint8_t s : symbols)
    for (const char* p = s == STOP ? STOP_PATTERN : PATTERNS.at(s); *p; ++p) widths.push_back(static_cast<std::uint8_t>(*p - '0'));
  return widths;
}

}  // namespace zelk
