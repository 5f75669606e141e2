/*
 * Packs grey text coverage into one-bit rows for the BITMAP command, with 0 for a drawn dot and 1
 * for a blank one.
 */
#include "label_agent/text_bitmap.h"

namespace zelk {

TextBitmap pack_text_coverage(const TextCoverage& coverage) {
  TextBitmap bitmap;
  if (coverage.width <= 0 || coverage.height <= 0) return bitmap;
  // Rounds up to whole bytes: 10 dots take (10 + 7) / 8 = 2, and the 6 spare bits stay blank from
  // the 0xFF fill.
  bitmap.width_bytes = (coverage.width + 7) / 8;
  bitmap.height = coverage.height;
  bitmap.rows.assign(static_cast<std::size_t>(bitmap.width_bytes) * bitmap.height, 0xFF);
  for (std::int32_t y = 0; y < coverage.height; ++y) {
    const std::uint8_t* from = coverage.levels.data() + static_cast<std::size_t>(y) * coverage.width;
    std::uint8_t* to = bitmap.rows.data() + static_cast<std::size_t>(y) * bitmap.width_bytes;
    // The leftmost dot is the top bit: x = 9 clears 0x40 in byte 1.
    for (std::int32_t x = 0; x < coverage.width; ++x)
      if (from[x] >= 128) to[x / 8] &= static_cast<std::uint8_t>(~(0x80u >> (x % 8)));
  }
  return bitmap;
}

TextBitmap TextLineDrawer::draw(std::string_view utf8, std::int32_t max_width_dots) {
  if (!stack_) return {};
  return pack_text_coverage(draw_text_coverage(*stack_, utf8, max_width_dots < 1 ? 1 : max_width_dots));
}

}  // namespace zelk
