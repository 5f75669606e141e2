// Text for label previews: the cell sizes of the printer's built-in fonts and glyphs of one
// embedded monospace face (DejaVu Sans Mono Bold) scaled to fill such a cell, as 1-bit ink, the
// way a thermal print head prints them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <tuple>
#include <vector>

namespace zelk {

// A character cell in printer dots: the advance from one character to the next, and the height.
struct FontCell {
  int width = 0;
  int height = 0;
};

// The cell of a built-in TSPL font at 203 dpi: "1" 8 x 12, "2" 12 x 20, "3" 16 x 24, "4" 24 x 32,
// "5" 32 x 48, "6" 14 x 19 and "7" 21 x 27 (OCR-B), "8" 14 x 25 (OCR-A); nullopt for any other
// name (downloaded and TrueType fonts are not drawn).
std::optional<FontCell> builtin_font_cell(std::string_view name);

// The ink of one character in a cell: width x height dots, row by row, 1 for ink.
struct GlyphInk {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> dots;
};

// Rasterises glyphs of the embedded face, each once per cell size. The face is scaled so that
// its advance fills the cell's width and its em square (typographic ascender to descender) the
// cell's height, with the baseline where the ascender puts it; ink outside the cell is cut off, and a character the face
// lacks shows as its empty-box glyph. Coverage of at least one half makes a dot, so the same
// input gives the same dots on every build. Not thread-safe: one per drawing.
class GlyphRasteriser {
 public:
  GlyphRasteriser();
  ~GlyphRasteriser();
  GlyphRasteriser(const GlyphRasteriser&) = delete;
  GlyphRasteriser& operator=(const GlyphRasteriser&) = delete;

  // The character's ink in a cell of the given size (both at least 1). The reference is valid
  // until the next call.
  const GlyphInk& glyph(char32_t cp, int cell_width, int cell_height);

 private:
  struct Face;
  std::unique_ptr<Face> face_;
  std::map<std::tuple<char32_t, int, int>, GlyphInk> cache_;
  std::size_t cached_dots_ = 0;
};

}  // namespace zelk
