#include "label_agent/labels/text_bitmap.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <tuple>
#include <utility>

#include "support/text.h"

namespace zelk {
namespace {

std::atomic<std::uint64_t> lines_asked{0};

// Times a line is drawn smaller when its ink is still too tall for its band: the first shrink
// nearly always fits, as ink scales with the size; a second catches the row that hinting adds.
constexpr int MAX_SHRINKS = 3;
// Half a row of slack when shrinking, for the row a glyph's edge may gain at the new size.
constexpr double SHRINK_SLACK_ROWS = 0.5;
// The widest area a line is drawn into before narrowing: the widest label, as wide as the least
// narrowing leaves it.
constexpr std::int32_t MAX_DRAW_WIDTH_DOTS = 3500;
constexpr std::string_view ELLIPSIS = "\u2026";

// The rows of coverage that hold a printing dot (half coverage or more, as pack_text_coverage
// decides): [top, end), empty when there is none.
struct InkRows {
  std::int32_t top = 0;
  std::int32_t end = 0;
  std::int32_t height() const { return end - top; }
};

InkRows ink_rows(const TextCoverage& coverage) {
  const auto inked = [&](std::int32_t y) {
    const auto row = coverage.levels.begin() + static_cast<std::ptrdiff_t>(y) * coverage.width;
    return std::any_of(row, row + coverage.width, [](std::uint8_t level) { return level >= 128; });
  };
  InkRows ink{0, coverage.height};
  while (ink.top < ink.end && !inked(ink.top)) ++ink.top;
  while (ink.end > ink.top && !inked(ink.end - 1)) --ink.end;
  return ink;
}

// The text a line shows at a size in a room: all of it when, narrowed to at most
// TEXT_PICTURE_MIN_NARROWING, it fits; else the most graphemes from its beginning (in logical,
// that is reading, order) that fit with "…" after them. Returns the text and its advance.
std::pair<std::string, double> fit_text(TextLineDrawer::Stack& stack, std::string_view text, TextDirection direction,
                                        double size, std::int32_t room) {
  const double widest = room / TEXT_PICTURE_MIN_NARROWING;
  const double advance = text_advance(stack, text, direction, size);
  if (advance <= widest) return {std::string(text), advance};
  // The first graphemes without the white space at their end, then "…".
  const auto cut = [&](std::size_t graphemes, const std::vector<std::size_t>& ends) {
    const std::string_view kept = graphemes == 0 ? std::string_view() : text.substr(0, ends[graphemes - 1]);
    const std::string_view trimmed = trim_white_space(kept);
    std::string out(trimmed.empty() ? std::string_view() : kept.substr(0, trimmed.data() + trimmed.size() - kept.data()));
    return out += ELLIPSIS;
  };
  // The advance grows with the graphemes kept: search for the most that fit (0 always "fits").
  const std::vector<std::size_t> ends = grapheme_ends(stack, text, direction);
  std::size_t fits = 0, too_many = ends.size();
  double fits_advance = text_advance(stack, ELLIPSIS, direction, size);
  while (too_many - fits > 1) {
    const std::size_t mid = fits + (too_many - fits) / 2;
    const double mid_advance = text_advance(stack, cut(mid, ends), direction, size);
    if (mid_advance <= widest) {
      fits = mid;
      fits_advance = mid_advance;
    } else {
      too_many = mid;
    }
  }
  return {cut(fits, ends), fits_advance};
}

// The coverage narrowed to `width` columns, each the average of the columns it covers.
TextCoverage narrowed(const TextCoverage& wide, std::int32_t width) {
  TextCoverage out{width, wide.height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * wide.height)};
  const double step = static_cast<double>(wide.width) / width;  // source columns per column
  for (std::int32_t x = 0; x < width; ++x) {
    const double from = x * step, to = std::min((x + 1) * step, static_cast<double>(wide.width));
    for (std::int32_t y = 0; y < wide.height; ++y) {
      const std::uint8_t* row = wide.levels.data() + static_cast<std::size_t>(y) * wide.width;
      double sum = 0;
      for (auto c = static_cast<std::int32_t>(from); c < to; ++c)
        sum += row[c] * (std::min<double>(c + 1, to) - std::max<double>(c, from));
      out.levels[static_cast<std::size_t>(y) * width + x] = static_cast<std::uint8_t>(std::lround(sum / (to - from)));
    }
  }
  return out;
}

// The band's rows from the drawn area: the ink's baseline at TEXT_PICTURE_BASELINE_DOTS when it
// fits there, else moved up or down just enough to keep the marks above and the descenders below
// inside the band's ink rows. Ink that cannot fit at all (after MAX_SHRINKS) keeps its top.
TextCoverage band_of(const TextCoverage& drawn, InkRows ink) {
  const std::int32_t above = TEXT_DRAW_BASELINE_DOTS - ink.top, below = ink.end - TEXT_DRAW_BASELINE_DOTS;
  std::int32_t baseline = TEXT_PICTURE_BASELINE_DOTS;
  if (ink.height() > TEXT_PICTURE_INK_ROWS) baseline = above;
  else if (ink.height() > 0) baseline = std::clamp(baseline, above, TEXT_PICTURE_INK_ROWS - below);
  TextCoverage band{drawn.width, TEXT_PICTURE_HEIGHT_DOTS,
                    std::vector<std::uint8_t>(static_cast<std::size_t>(drawn.width) * TEXT_PICTURE_HEIGHT_DOTS)};
  for (std::int32_t y = 0; y < TEXT_PICTURE_INK_ROWS; ++y) {
    const std::int32_t from = y - baseline + TEXT_DRAW_BASELINE_DOTS;
    if (from < 0 || from >= drawn.height) continue;
    std::copy_n(drawn.levels.begin() + static_cast<std::ptrdiff_t>(from) * drawn.width, drawn.width,
                band.levels.begin() + static_cast<std::ptrdiff_t>(y) * drawn.width);
  }
  return band;
}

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

DrawnTextLine TextLineDrawer::draw(std::string_view utf8, std::int32_t max_width_dots) {
  lines_asked.fetch_add(1, std::memory_order_relaxed);
  if (!stack_) return {};
  const std::int32_t room = std::max(max_width_dots, 1);
  const TextDirection direction = paragraph_direction(utf8);
  // Measure the ink at full size; when it is taller than the band, draw the line again smaller
  // (a smaller line may also keep more of a long text).
  double size = nominal_text_size(*stack_);
  DrawnTextLine line;
  TextCoverage drawn;
  InkRows ink;
  double advance = 0;
  for (int shrinks = 0;; ++shrinks) {
    std::tie(line.text, advance) = fit_text(*stack_, utf8, direction, size, room);
    const auto width = static_cast<std::int32_t>(std::clamp(std::ceil(advance), 1.0, double{MAX_DRAW_WIDTH_DOTS}));
    drawn = draw_text_coverage(*stack_, line.text, direction, size, width);
    ink = ink_rows(drawn);
    if (ink.height() <= TEXT_PICTURE_INK_ROWS || shrinks == MAX_SHRINKS) break;
    size *= (TEXT_PICTURE_INK_ROWS - SHRINK_SLACK_ROWS) / ink.height();
  }
  if (drawn.width > room) {
    line.narrowing = static_cast<double>(room) / drawn.width;
    drawn = narrowed(drawn, room);
  }
  line.bitmap = pack_text_coverage(band_of(drawn, ink));
  return line;
}

std::uint64_t TextLineDrawer::lines_drawn() { return lines_asked.load(std::memory_order_relaxed); }

}  // namespace zelk
