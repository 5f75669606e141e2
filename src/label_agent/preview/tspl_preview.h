// A picture of what a TSPL job prints, at one pixel per printer dot (8 dots per mm): each printed
// strip at its label size, top to bottom, with the gap between strips as a grey band.
//
// Drawn: SIZE, GAP, DIRECTION, CLS, TEXT with the built-in fonts "1" to "8" (any rotation, x and y
// multipliers 1 to 10, optional alignment), BARCODE "128" (height, human-readable line, rotation,
// module width, optional alignment), BITMAP (modes 0 overwrite, 1 OR, 2 XOR; a 0 bit is a printed
// dot) and PRINT. A TEXT whose bytes are not all ASCII is drawn as the printer draws it: one
// character per byte, in its default code page 437. Any other command, and any of these whose
// arguments ask for something the preview cannot draw, is left out and named in `skipped`; so is
// every TEXT, BARCODE and BITMAP from the first one that would take the job past its budget of
// dots (a bitmap's dots on the strip count; one wholly beside the strip costs nothing).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelk {

inline constexpr int MAX_PREVIEW_STRIPS = 100;           // strips drawn; a line under the last tells the rest
inline constexpr std::int64_t MAX_PREVIEW_STRIP_DOTS = 2400;  // 300 mm: the largest label side drawn
inline constexpr std::int64_t MAX_PREVIEW_PIXELS = 32'000'000;  // fewer strips are drawn beyond this
// Dots that TEXT, BARCODE and BITMAP may draw in one job (a character's whole cell counts, the
// bars and a bitmap's dots as far as they are on the strip). Drawing is the preview's cost, about a nanosecond a dot; this is
// a tenth of a second's worth, and covers each of the 100 strips of 100 mm x 150 mm shipping
// labels with ink all over; a composed job of 100 strips of three labels takes some 20 million.
inline constexpr std::int64_t MAX_PREVIEW_DRAWN_DOTS = 100'000'000;

// Grey levels of the picture.
inline constexpr std::uint8_t PREVIEW_INK = 0;
inline constexpr std::uint8_t PREVIEW_PAPER = 255;
inline constexpr std::uint8_t PREVIEW_GREY = 170;  // gaps, the area beside a narrower strip, the last line

// An 8-bit grey picture, row by row.
struct PreviewImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
  std::uint8_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

struct TsplPreview {
  PreviewImage image;
  std::uint64_t strips = 0;  // strips the job prints (saturating)
  int strips_drawn = 0;
  // Each left-out command's keyword once, in order of first appearance: printable ASCII only
  // (other bytes show as '?'), at most 24 characters each, at most 20 of them (then "...").
  std::vector<std::string> skipped;
  // The content of each TEXT drawn in the code page because it holds bytes outside ASCII (the
  // text the page meant, as sent), cut to its first 48 characters (a byte that is not UTF-8 counts
  // as one), once each, in order of first appearance, at most 20.
  std::vector<std::string> code_page_texts;
  // The dots drawing took of the job's budget (MAX_PREVIEW_DRAWN_DOTS): the work the picture cost.
  std::int64_t dots_drawn = 0;
};

// Draws the job. Never fails: whatever cannot be drawn is left out and listed. A job that prints
// nothing gives a picture holding only a line that says so.
TsplPreview render_tspl_preview(std::string_view tspl);

// The same drawing for a job handed over in pieces as it is made; a command may be cut between
// two pieces. Gives the same preview as render_tspl_preview of the pieces joined.
class TsplPreviewBuilder {
 public:
  TsplPreviewBuilder();
  ~TsplPreviewBuilder();
  TsplPreviewBuilder(const TsplPreviewBuilder&) = delete;
  TsplPreviewBuilder& operator=(const TsplPreviewBuilder&) = delete;

  void add(std::string_view piece);
  // False once the picture is complete: later commands can then only add strips to the count and
  // names to the left-out commands.
  bool drawing() const;
  // The preview of what was added. `strips`, when given, is the number of strips the whole job
  // prints, for a caller that counted them itself instead of adding the rest of the job.
  TsplPreview finish(std::optional<std::uint64_t> strips = std::nullopt);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace zelk
