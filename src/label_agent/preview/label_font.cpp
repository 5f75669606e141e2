#include "label_agent/preview/label_font.h"

#include <cmath>
#include <cstdlib>

#include "resources/embedded_files.h"

#define STB_TRUETYPE_IMPLEMENTATION
#define STBTT_STATIC
#include <stb/stb_truetype.h>

namespace zelk {
namespace {

struct BuiltinFont {
  std::string_view name;
  FontCell cell;
};
constexpr BuiltinFont BUILTIN_FONTS[] = {{"1", {8, 12}},  {"2", {12, 20}}, {"3", {16, 24}}, {"4", {24, 32}},
                                         {"5", {32, 48}}, {"6", {14, 19}}, {"7", {21, 27}}, {"8", {14, 25}}};

constexpr int COVERAGE_THRESHOLD = 128;  // of 255: at least half the dot is covered
// The cache is emptied when it holds more dots than this (a job with thousands of different
// characters at large sizes).
constexpr std::size_t MAX_CACHED_DOTS = 16u << 20;

}  // namespace

std::optional<FontCell> builtin_font_cell(std::string_view name) {
  for (const auto& font : BUILTIN_FONTS)
    if (font.name == name) return font.cell;
  return std::nullopt;
}

struct GlyphRasteriser::Face {
  stbtt_fontinfo info{};
  int em_height = 0;  // ascender to descender, in font units
  int ascender = 0;  // baseline below the top of the em square, in font units
  int advance = 0;   // the same for every glyph of a monospace face
};

GlyphRasteriser::GlyphRasteriser() : face_(std::make_unique<Face>()) {
  const std::string_view ttf = embedded_label_font_ttf();
  const auto* bytes = reinterpret_cast<const unsigned char*>(ttf.data());
  // The face is part of the program; a face that does not load is a build fault.
  if (!stbtt_InitFont(&face_->info, bytes, stbtt_GetFontOffsetForIndex(bytes, 0))) std::abort();
  int descender = 0, line_gap = 0;
  if (!stbtt_GetFontVMetricsOS2(&face_->info, &face_->ascender, &descender, &line_gap))
    stbtt_GetFontVMetrics(&face_->info, &face_->ascender, &descender, &line_gap);
  face_->em_height = face_->ascender - descender;
  int left_bearing = 0;
  stbtt_GetCodepointHMetrics(&face_->info, 'M', &face_->advance, &left_bearing);
  if (face_->em_height <= 0 || face_->advance <= 0) std::abort();
}

GlyphRasteriser::~GlyphRasteriser() = default;

const GlyphInk& GlyphRasteriser::glyph(char32_t cp, int cell_width, int cell_height) {
  const auto key = std::make_tuple(cp, cell_width, cell_height);
  if (const auto found = cache_.find(key); found != cache_.end()) return found->second;

  GlyphInk ink;
  ink.width = cell_width;
  ink.height = cell_height;
  ink.dots.assign(static_cast<std::size_t>(cell_width) * cell_height, 0);

  const float scale_x = static_cast<float>(cell_width) / static_cast<float>(face_->advance);
  const float scale_y = static_cast<float>(cell_height) / static_cast<float>(face_->em_height);
  const int baseline = static_cast<int>(std::lround(face_->ascender * static_cast<double>(scale_y)));
  const int index = stbtt_FindGlyphIndex(&face_->info, static_cast<int>(cp));  // 0: the empty box
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  stbtt_GetGlyphBitmapBox(&face_->info, index, scale_x, scale_y, &x0, &y0, &x1, &y1);
  const int w = x1 - x0, h = y1 - y0;
  if (w > 0 && h > 0) {
    std::vector<unsigned char> coverage(static_cast<std::size_t>(w) * h);
    stbtt_MakeGlyphBitmap(&face_->info, coverage.data(), w, h, w, scale_x, scale_y, index);
    for (int gy = 0; gy < h; ++gy) {
      const int cy = baseline + y0 + gy;
      if (cy < 0 || cy >= cell_height) continue;
      for (int gx = 0; gx < w; ++gx) {
        const int cx = x0 + gx;
        if (cx < 0 || cx >= cell_width) continue;
        if (coverage[static_cast<std::size_t>(gy) * w + gx] >= COVERAGE_THRESHOLD)
          ink.dots[static_cast<std::size_t>(cy) * cell_width + cx] = 1;
      }
    }
  }
  if (cached_dots_ + ink.dots.size() > MAX_CACHED_DOTS) {
    cache_.clear();
    cached_dots_ = 0;
  }
  cached_dots_ += ink.dots.size();
  return cache_.emplace(key, std::move(ink)).first->second;
}

}  // namespace zelk
