// Label text as pictures: one line of text drawn by the platform's own text stack (Pango and
// Cairo on Linux, DirectWrite on Windows), so that any script is shaped and any character the
// system has a font for is shown, and turned into the 1-bit rows of a TSPL BITMAP command.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "label_agent/labels/text_direction.h"

namespace zelk {

// The composer sets a label's shop, name and price lines this far apart (y 8, 24 and 40 in the
// worked example). A line's band runs from its own y down to the next line's y, so a line's
// picture is one band high and must keep its ink inside it, whatever the script.
inline constexpr std::int32_t LABEL_LINE_PITCH_DOTS = 16;
inline constexpr std::int32_t TEXT_PICTURE_HEIGHT_DOTS = LABEL_LINE_PITCH_DOTS;
// Rows from the band's top that may hold ink: the last row stays blank, so that a line never
// touches the one below it.
inline constexpr std::int32_t TEXT_PICTURE_INK_ROWS = TEXT_PICTURE_HEIGHT_DOTS - 1;
// Where the baseline goes when the ink allows it: a capital as tall as font "2"'s stands on it,
// and the two rows below it take descenders.
inline constexpr std::int32_t TEXT_PICTURE_BASELINE_DOTS = 13;
// A Latin capital is this tall, as in the printer's font "2", unless the line's ink is too tall
// for its band (accents, descenders, the marks of Thai or Devanagari): the line is then drawn
// smaller until it fits.
inline constexpr std::int32_t TEXT_PICTURE_CAP_HEIGHT_DOTS = 13;
// A line wider than its room is drawn narrower, down to this share of its width; past that its
// end is cut off at a grapheme boundary and "…" added. Narrower than this, the bold letters of a
// line fitted to its band lose their strokes (an X or a Q falls apart into dots).
inline constexpr double TEXT_PICTURE_MIN_NARROWING = 0.8;

// The platform's text stack draws into an area this tall, with the baseline this far down: room
// for the tallest marks and deepest descenders at full size, which the drawer then measures.
inline constexpr std::int32_t TEXT_DRAW_HEIGHT_DOTS = 64;
inline constexpr std::int32_t TEXT_DRAW_BASELINE_DOTS = 40;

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

// One line as drawn, and what it shows.
struct DrawnTextLine {
  TextBitmap bitmap;
  std::string text;       // the whole line, or its beginning and "…" when it had to be cut
  double narrowing = 1;   // the picture's width over the text's natural width (at most 1)
};

// Draws lines of text in bold sans serif with the system's font fallback: one line, no wrapping,
// the paragraph direction from the first strong character (paragraph_direction), each line
// fitted to its band and its room (see the constants above). Draws with the calling thread's
// text stack (this_thread_text_stack): use a drawer on the thread that made it.
class TextLineDrawer {
 public:
  TextLineDrawer();
  TextLineDrawer(const TextLineDrawer&) = delete;
  TextLineDrawer& operator=(const TextLineDrawer&) = delete;

  // The line's picture, TEXT_PICTURE_HEIGHT_DOTS high, as wide as the text's advance but at most
  // max_width_dots (at least 1): narrowed when wider, and past TEXT_PICTURE_MIN_NARROWING its
  // beginning in reading order (the right part of a right-to-left line) with "…". The text is
  // UTF-8 without control characters or line separators. The empty bitmap when the text stack
  // cannot draw (no font at all): the caller then keeps the resident-font command.
  DrawnTextLine draw(std::string_view utf8, std::int32_t max_width_dots);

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

// What each platform's stack does for the drawer (defined in linux/ and windows/). Sizes are font
// sizes in dots; texts are valid UTF-8 laid out as one line in the direction given.
// The size at which the bold Latin capital is TEXT_PICTURE_CAP_HEIGHT_DOTS tall.
double nominal_text_size(TextLineDrawer::Stack& stack);
// The line's advance (logical width) in dots.
double text_advance(TextLineDrawer::Stack& stack, std::string_view utf8, TextDirection direction, double size);
// Where the line may be cut: the byte offsets at which its graphemes (or larger clusters the
// shaper keeps together) end, ascending, the last one the text's size.
std::vector<std::size_t> grapheme_ends(TextLineDrawer::Stack& stack, std::string_view utf8, TextDirection direction);
// Coverage of the line, width x TEXT_DRAW_HEIGHT_DOTS, its logical left edge at x 0 and its
// baseline at row TEXT_DRAW_BASELINE_DOTS; what lies right of width is cut off.
TextCoverage draw_text_coverage(TextLineDrawer::Stack& stack, std::string_view utf8, TextDirection direction,
                                double size, std::int32_t width);

}  // namespace zelk
