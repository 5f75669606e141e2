#include "label_agent/labels/text_direction.h"

#include <algorithm>
#include <iterator>

#include "support/text.h"

namespace zelk {
namespace {

struct Range {
  char32_t first, last;
};

// The blocks of the right-to-left scripts (Hebrew, Arabic, Syriac, Thaana, NKo, Samaritan,
// Mandaic, their presentation forms and the historic scripts of the 10800 and 1E800 planes).
constexpr Range RIGHT_TO_LEFT_BLOCKS[] = {{0x0590, 0x08FF}, {0xFB1D, 0xFDFF},   {0xFE70, 0xFEFF},
                                          {0x10800, 0x10FFF}, {0x1E800, 0x1EFFF}};

// Characters without a strong direction, in code point order: inside the blocks above, the
// combining marks and the Arabic digits, signs and separators; elsewhere the punctuation,
// symbols, digits, spaces, marks and format characters a name may start with. Letters of every
// other script are left to right.
constexpr Range WEAK_OR_NEUTRAL[] = {
    {0x0000, 0x0040},   {0x005B, 0x0060},   {0x007B, 0x00A9},   {0x00AB, 0x00B4},   {0x00B6, 0x00B9},
    {0x00BB, 0x00BF},   {0x00D7, 0x00D7},   {0x00F7, 0x00F7},   {0x02B9, 0x02BA},   {0x02C2, 0x02CF},
    {0x02D2, 0x02DF},   {0x02E5, 0x02ED},   {0x02EF, 0x036F},   {0x0374, 0x0375},   {0x037E, 0x037E},
    {0x0384, 0x0385},   {0x0387, 0x0387},   {0x03F6, 0x03F6},   {0x0483, 0x0489},   {0x058A, 0x058A},
    {0x058D, 0x058F},   {0x0591, 0x05BD},   {0x05BF, 0x05BF},   {0x05C1, 0x05C2},   {0x05C4, 0x05C5},
    {0x05C7, 0x05C7},   {0x0600, 0x060A},   {0x060C, 0x060C},   {0x060E, 0x061A},   {0x064B, 0x066C},
    {0x0670, 0x0670},   {0x06D6, 0x06E4},   {0x06E7, 0x06ED},   {0x06F0, 0x06F9},   {0x0711, 0x0711},
    {0x0730, 0x074A},   {0x07A6, 0x07B0},   {0x07EB, 0x07F3},   {0x07F6, 0x07F9},   {0x07FD, 0x07FD},
    {0x0816, 0x0819},   {0x081B, 0x0823},   {0x0825, 0x0827},   {0x0829, 0x082D},   {0x0859, 0x085B},
    {0x0890, 0x0891},   {0x0898, 0x089F},   {0x08CA, 0x08FF},   {0x1680, 0x1680},   {0x2000, 0x200D},
    {0x2010, 0x2070},   {0x2074, 0x207E},   {0x2080, 0x208E},   {0x20A0, 0x20FF},   {0x2190, 0x27FF},
    {0x2900, 0x2BFF},   {0x2E00, 0x2E7F},   {0x3000, 0x3004},   {0x3008, 0x3020},   {0x302A, 0x3030},
    {0x3036, 0x3037},   {0x303D, 0x303F},   {0xFB29, 0xFB29},   {0xFD3E, 0xFD3F},   {0xFDFD, 0xFDFF},
    {0xFE00, 0xFE6F},   {0xFEFF, 0xFEFF},   {0xFF01, 0xFF20},   {0xFF3B, 0xFF40},   {0xFF5B, 0xFF65},
    {0xFFE0, 0xFFFF},   {0x10D30, 0x10D39}, {0x10E60, 0x10E7E}, {0x1F000, 0x1FAFF}, {0xE0000, 0xE0FFF}};

bool in(const auto& ranges, char32_t cp) {
  const auto after = std::upper_bound(std::begin(ranges), std::end(ranges), cp,
                                      [](char32_t c, const Range& r) { return c < r.first; });
  return after != std::begin(ranges) && cp <= std::prev(after)->last;
}

constexpr char32_t LRM = 0x200E, RLM = 0x200F;
constexpr char32_t FIRST_ISOLATE = 0x2066, LAST_ISOLATE_INITIATOR = 0x2068, POP_ISOLATE = 0x2069;

}  // namespace

TextDirection paragraph_direction(std::string_view utf8) {
  int isolates = 0;  // open isolates: their text does not count (P2)
  for (std::size_t i = 0; i < utf8.size();) {
    char32_t cp = 0;
    const std::size_t len = decode_utf8(utf8, i, cp);
    i += len == 0 ? 1 : len;
    if (len == 0) continue;
    if (cp >= FIRST_ISOLATE && cp <= LAST_ISOLATE_INITIATOR) {
      ++isolates;
    } else if (cp == POP_ISOLATE) {
      isolates = std::max(isolates - 1, 0);
    } else if (isolates == 0) {
      if (cp == LRM) return TextDirection::left_to_right;
      if (cp == RLM) return TextDirection::right_to_left;
      if (in(WEAK_OR_NEUTRAL, cp)) continue;
      return in(RIGHT_TO_LEFT_BLOCKS, cp) ? TextDirection::right_to_left : TextDirection::left_to_right;
    }
  }
  return TextDirection::left_to_right;
}

}  // namespace zelk
