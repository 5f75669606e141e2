// Label text as pictures: one line of text drawn by the platform's own text stack (Pango and
// Cairo on Linux, DirectWrite on Windows), so that any script is shaped and any character the
// system has a font for is shown, and turned into the 1-bit rows of a TSPL BITMAP command.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace zelk {

// The picture of one label line, TEXT_PICTURE_HEIGHT_DOTS high, whose top row is where a
// font "2" TEXT command's cell starts, and whose baseline is where that font's baseline is.
inline constexpr std::int32_t TEXT_PICTURE_HEIGHT_DOTS = 24;
inline constexpr std::int32_t TEXT_PICTURE_BASELINE_DOTS = 16;  // rows above the baseline
// A Latin capital is this tall, as in the printer's font "2".
inline constexpr std::int32_t TEXT_PICTURE_CAP_HEIGHT_DOTS = 13;

// Rows of dots for BITMAP: each row width_bytes bytes, the leftmost dot in the top bit, a 0 bit
// where the head prints and a 1 bit where it leaves the paper blank (TSPL's polarity).
struct TextBitmap {
  std::int32_t width_bytes = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> rows;  // height x width_bytes
  bool empty() const { return width_bytes == 0; }
};

// Ink coverage from a platform's text stack: width x height bytes, row by row, 0 for paper up
// to 255 for full ink.
struct TextCoverage {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> levels;
};

// Threshold to one bit per dot (half coverage or more prints; no dithering, so the same input
// gives the same dots) and pack the rows for BITMAP. The last byte of a row is padded with blank
// dots. No width gives the empty bitmap.
TextBitmap pack_text_coverage(const TextCoverage& coverage);

// Draws lines of text in bold sans serif with the system's font fallback: one line, no wrapping,
// left-aligned, right-to-left scripts in their own order, cut at a given width. Draws with the
// calling thread's text stack (this_thread_text_stack): use a drawer on the thread that made it.
class TextLineDrawer {
 public:
  TextLineDrawer();
  TextLineDrawer(const TextLineDrawer&) = delete;
  TextLineDrawer& operator=(const TextLineDrawer&) = delete;

  // The line's picture, as wide as the text's advance but at most max_width_dots (at least 1).
  // The empty bitmap when the text stack cannot draw (no font at all): the caller then keeps the
  // resident-font command.
  TextBitmap draw(std::string_view utf8, std::int32_t max_width_dots);

  // Lines every drawer in the process has been asked to draw so far: drawing is most of what an
  // "image" job costs, so benchmarks report it and tests check that a job draws each text once.
  static std::uint64_t lines_drawn();

  struct Stack;  // the platform's text stack, in linux/ or windows/

 private:
  Stack* stack_;  // nullptr: no font to draw with
};

// The calling thread's text stack (font map or factory, the chosen font, a layout, a surface),
// set up on its first use and kept until the thread ends: setting one up takes milliseconds (font
// matching; Pango also starts a thread), far more than drawing the lines of a small job. nullptr
// when the system has no font to draw with; the next call then tries again. Defined per platform.
TextLineDrawer::Stack* this_thread_text_stack();

// Coverage of one line from the platform's stack (defined per platform).
TextCoverage draw_text_coverage(TextLineDrawer::Stack& stack, std::string_view utf8, std::int32_t max_width_dots);

}  // namespace zelk
