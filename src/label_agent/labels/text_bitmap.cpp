#include "label_agent/labels/text_bitmap.h"

#include <atomic>

namespace zelk {
namespace {

std::atomic<std::uint64_t> lines_asked{0};

}  // namespace

TextBitmap pack_text_coverage(const TextCoverage& coverage) {
  TextBitmap bitmap;
  if (coverage.width <= 0 || coverage.height <= 0) return bitmap;
  bitmap.width_bytes = (coverage.width + 7) / 8;
  bitmap.height = coverage.height;
  bitmap.rows.resize(static_cast<std::size_t>(bitmap.width_bytes) * bitmap.height);
  std::uint8_t* to = bitmap.rows.data();
  for (std::int32_t y = 0; y < coverage.height; ++y) {
    const std::uint8_t* from = coverage.levels.data() + static_cast<std::size_t>(y) * coverage.width;
    // Eight dots a byte, without a branch per dot: the top bit of a level is "half or more".
    std::int32_t x = 0;
    for (; x + 8 <= coverage.width; x += 8) {
      unsigned ink = 0;
      for (std::int32_t bit = 0; bit < 8; ++bit) ink |= (from[x + bit] >> 7u) << (7 - bit);
      *to++ = static_cast<std::uint8_t>(~ink);
    }
    if (x < coverage.width) {
      unsigned ink = 0;
      for (std::int32_t bit = 0; x + bit < coverage.width; ++bit) ink |= (from[x + bit] >> 7u) << (7 - bit);
      *to++ = static_cast<std::uint8_t>(~ink);
    }
  }
  return bitmap;
}

TextLineDrawer::TextLineDrawer() : stack_(this_thread_text_stack()) {}

TextBitmap TextLineDrawer::draw(std::string_view utf8, std::int32_t max_width_dots) {
  lines_asked.fetch_add(1, std::memory_order_relaxed);
  if (!stack_) return {};
  return pack_text_coverage(draw_text_coverage(*stack_, utf8, max_width_dots < 1 ? 1 : max_width_dots));
}

std::uint64_t TextLineDrawer::lines_drawn() { return lines_asked.load(std::memory_order_relaxed); }

}  // namespace zelk
