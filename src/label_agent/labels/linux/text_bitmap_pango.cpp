// Label text pictures on Linux: Pango shapes the line and fontconfig picks the fonts (with its
// fallback for characters the first font lacks); Cairo rasterises it into an 8-bit alpha surface.
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "label_agent/labels/text_bitmap.h"

namespace zelk {

struct TextLineDrawer::Stack {
  PangoFontMap* font_map = nullptr;
  PangoContext* context = nullptr;
  PangoLayout* layout = nullptr;
  cairo_surface_t* surface = nullptr;  // max width x picture height, kept while the width holds
  std::int32_t surface_width = 0;

  ~Stack() {
    if (surface) cairo_surface_destroy(surface);
    if (layout) g_object_unref(layout);
    if (context) g_object_unref(context);
    if (font_map) g_object_unref(font_map);
  }
};

namespace {

// Bold sans at a size in dots (one dot per Cairo unit: the context's resolution is 72).
void set_font(PangoLayout* layout, double size_dots) {
  PangoFontDescription* font = pango_font_description_from_string("Sans Bold");
  pango_font_description_set_absolute_size(font, size_dots * PANGO_SCALE);
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);
}

// The size whose Latin capital is TEXT_PICTURE_CAP_HEIGHT_DOTS tall, from the ink of an "H"
// drawn large.
double font_size_for_cap_height(PangoLayout* layout) {
  constexpr double PROBE = 100.0;
  set_font(layout, PROBE);
  pango_layout_set_text(layout, "H", 1);
  PangoRectangle ink;
  pango_layout_get_extents(layout, &ink, nullptr);
  const double cap = static_cast<double>(ink.height) / PANGO_SCALE;
  return cap > 0 ? PROBE * TEXT_PICTURE_CAP_HEIGHT_DOTS / cap : 0;
}

std::unique_ptr<TextLineDrawer::Stack> make_stack() {
  auto stack = std::make_unique<TextLineDrawer::Stack>();
  // A font map of our own (Pango's default one belongs to the thread that first asks for it).
  stack->font_map = pango_cairo_font_map_new();
  stack->context = pango_font_map_create_context(stack->font_map);
  pango_cairo_context_set_resolution(stack->context, 72.0);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  pango_cairo_context_set_font_options(stack->context, options);
  cairo_font_options_destroy(options);
  stack->layout = pango_layout_new(stack->context);
  pango_layout_set_single_paragraph_mode(stack->layout, TRUE);
  const double size = font_size_for_cap_height(stack->layout);
  if (size <= 0) return nullptr;  // no font at all
  set_font(stack->layout, size);
  return stack;
}

}  // namespace

TextLineDrawer::Stack* this_thread_text_stack() {
  thread_local std::unique_ptr<TextLineDrawer::Stack> stack;
  if (!stack) stack = make_stack();
  return stack.get();
}

TextCoverage draw_text_coverage(TextLineDrawer::Stack& stack, std::string_view utf8, std::int32_t max_width_dots) {
  pango_layout_set_text(stack.layout, utf8.data(), static_cast<int>(utf8.size()));
  PangoRectangle logical;
  pango_layout_get_pixel_extents(stack.layout, nullptr, &logical);
  TextCoverage coverage;
  coverage.width = std::min<std::int32_t>(std::max(logical.x + logical.width, 1), max_width_dots);
  coverage.height = TEXT_PICTURE_HEIGHT_DOTS;

  if (!stack.surface || stack.surface_width != max_width_dots) {
    if (stack.surface) cairo_surface_destroy(stack.surface);
    stack.surface = cairo_image_surface_create(CAIRO_FORMAT_A8, max_width_dots, TEXT_PICTURE_HEIGHT_DOTS);
    stack.surface_width = max_width_dots;
  }
  cairo_t* cr = cairo_create(stack.surface);
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  const double baseline = static_cast<double>(pango_layout_get_baseline(stack.layout)) / PANGO_SCALE;
  cairo_move_to(cr, 0, std::round(TEXT_PICTURE_BASELINE_DOTS - baseline));
  pango_cairo_show_layout(cr, stack.layout);
  cairo_destroy(cr);
  cairo_surface_flush(stack.surface);

  const unsigned char* data = cairo_image_surface_get_data(stack.surface);
  const int stride = cairo_image_surface_get_stride(stack.surface);
  coverage.levels.resize(static_cast<std::size_t>(coverage.width) * coverage.height);
  for (std::int32_t y = 0; y < coverage.height; ++y)
    std::copy_n(data + static_cast<std::size_t>(y) * stride, coverage.width,
                coverage.levels.begin() + static_cast<std::ptrdiff_t>(y) * coverage.width);
  return coverage;
}

}  // namespace zelk
