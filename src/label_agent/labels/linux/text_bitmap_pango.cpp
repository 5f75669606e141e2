// Label text pictures on Linux: Pango shapes the line and fontconfig picks the fonts (with its
// fallback for characters the first font lacks); Cairo rasterises it into an 8-bit alpha surface.
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "label_agent/labels/text_bitmap.h"

namespace zelk {

struct TextLineDrawer::Stack {
  PangoFontMap* font_map = nullptr;
  PangoContext* context = nullptr;
  PangoLayout* layout = nullptr;
  cairo_surface_t* surface = nullptr;  // TEXT_DRAW_HEIGHT_DOTS high, replaced by a wider one when needed
  std::int32_t surface_width = 0;
  double nominal_size = 0;
  // What the layout holds, so that measuring a line and then drawing it lays it out once.
  double size = 0;
  TextDirection direction = TextDirection::left_to_right;
  std::string text;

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
  // The paragraph direction is set from paragraph_direction, as on Windows, not guessed by Pango.
  pango_context_set_base_dir(stack->context, PANGO_DIRECTION_LTR);
  stack->layout = pango_layout_new(stack->context);
  pango_layout_set_auto_dir(stack->layout, FALSE);
  pango_layout_set_single_paragraph_mode(stack->layout, TRUE);
  stack->nominal_size = font_size_for_cap_height(stack->layout);
  if (stack->nominal_size <= 0) return nullptr;  // no font at all
  pango_layout_set_text(stack->layout, "", 0);
  return stack;
}

// The layout holding the text at the size in the direction; unchanged when it already does.
PangoLayout* laid_out(TextLineDrawer::Stack& s, std::string_view utf8, TextDirection direction, double size) {
  if (direction != s.direction) {
    pango_context_set_base_dir(s.context,
                               direction == TextDirection::right_to_left ? PANGO_DIRECTION_RTL : PANGO_DIRECTION_LTR);
    pango_layout_context_changed(s.layout);
    s.direction = direction;
  }
  if (size != s.size) {
    set_font(s.layout, size);
    s.size = size;
  }
  if (utf8 != s.text) {
    pango_layout_set_text(s.layout, utf8.data(), static_cast<int>(utf8.size()));
    s.text = utf8;
  }
  return s.layout;
}

}  // namespace

TextLineDrawer::Stack* this_thread_text_stack() {
  thread_local std::unique_ptr<TextLineDrawer::Stack> stack;
  if (!stack) stack = make_stack();
  return stack.get();
}

double nominal_text_size(TextLineDrawer::Stack& stack) { return stack.nominal_size; }

double text_advance(TextLineDrawer::Stack& stack, std::string_view utf8, TextDirection direction, double size) {
  PangoRectangle logical;
  pango_layout_get_extents(laid_out(stack, utf8, direction, size), nullptr, &logical);
  return static_cast<double>(logical.width) / PANGO_SCALE;
}

std::vector<std::size_t> grapheme_ends(TextLineDrawer::Stack& stack, std::string_view utf8, TextDirection direction) {
  int count = 0;  // one per character, and one for the end
  const PangoLogAttr* attrs =
      pango_layout_get_log_attrs_readonly(laid_out(stack, utf8, direction, stack.size), &count);
  std::vector<std::size_t> ends;
  const char* text = pango_layout_get_text(stack.layout);
  std::size_t at = 0;
  for (int i = 1; i < count && at < utf8.size(); ++i) {
    at = static_cast<std::size_t>(g_utf8_next_char(text + at) - text);
    if (attrs[i].is_cursor_position || at >= utf8.size()) ends.push_back(std::min(at, utf8.size()));
  }
  if (ends.empty() || ends.back() != utf8.size()) ends.push_back(utf8.size());
  return ends;
}

TextCoverage draw_text_coverage(TextLineDrawer::Stack& stack, std::string_view utf8, TextDirection direction,
                                double size, std::int32_t width) {
  PangoLayout* layout = laid_out(stack, utf8, direction, size);
  PangoRectangle logical;
  pango_layout_get_extents(layout, nullptr, &logical);
  if (!stack.surface || stack.surface_width < width) {
    if (stack.surface) cairo_surface_destroy(stack.surface);
    stack.surface = cairo_image_surface_create(CAIRO_FORMAT_A8, width, TEXT_DRAW_HEIGHT_DOTS);
    stack.surface_width = width;
  }
  cairo_t* cr = cairo_create(stack.surface);
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  const double baseline = static_cast<double>(pango_layout_get_baseline(layout)) / PANGO_SCALE;
  cairo_move_to(cr, -static_cast<double>(logical.x) / PANGO_SCALE, std::round(TEXT_DRAW_BASELINE_DOTS - baseline));
  pango_cairo_show_layout(cr, layout);
  cairo_destroy(cr);
  cairo_surface_flush(stack.surface);

  TextCoverage coverage{width, TEXT_DRAW_HEIGHT_DOTS, {}};
  const unsigned char* data = cairo_image_surface_get_data(stack.surface);
  const int stride = cairo_image_surface_get_stride(stack.surface);
  coverage.levels.resize(static_cast<std::size_t>(coverage.width) * coverage.height);
  for (std::int32_t y = 0; y < coverage.height; ++y)
    std::copy_n(data + static_cast<std::size_t>(y) * stride, coverage.width,
                coverage.levels.begin() + static_cast<std::ptrdiff_t>(y) * coverage.width);
  return coverage;
}

}  // namespace zelk
