// Label text pictures on Windows: a DirectWrite text layout shapes the line with the system's
// font fallback, and a GDI-interop bitmap render target rasterises it in grey levels (no
// ClearType), white ink on black, so a channel of the bitmap is the ink coverage.
#include <windows.h>
#include <dwrite.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "label_agent/labels/text_bitmap.h"
#include "support/text.h"

namespace zelk {
namespace {

template <class T>
void release(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

// Bold sans families, in order of preference; the first the system has gives the metrics.
constexpr const wchar_t* FAMILIES[] = {L"Segoe UI", L"Arial", L"Tahoma", L"Microsoft Sans Serif", L"DejaVu Sans"};

// Passes each glyph run of a layout to the bitmap render target.
class GlyphRunDrawer final : public IDWriteTextRenderer {
 public:
  GlyphRunDrawer(IDWriteBitmapRenderTarget* target, IDWriteRenderingParams* params) : target_(target), params_(params) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (riid == __uuidof(IUnknown) || riid == __uuidof(IDWritePixelSnapping) || riid == __uuidof(IDWriteTextRenderer)) {
      *out = static_cast<IDWriteTextRenderer*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // Lives on the stack of one draw: reference counts are not needed.
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

  HRESULT STDMETHODCALLTYPE IsPixelSnappingDisabled(void*, BOOL* disabled) override {
    *disabled = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetCurrentTransform(void*, DWRITE_MATRIX* transform) override {
    return target_->GetCurrentTransform(transform);
  }
  HRESULT STDMETHODCALLTYPE GetPixelsPerDip(void*, FLOAT* pixels) override {
    *pixels = target_->GetPixelsPerDip();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DrawGlyphRun(void*, FLOAT x, FLOAT y, DWRITE_MEASURING_MODE mode,
                                         const DWRITE_GLYPH_RUN* run, const DWRITE_GLYPH_RUN_DESCRIPTION*,
                                         IUnknown*) override {
    return target_->DrawGlyphRun(x, y, mode, run, params_, RGB(255, 255, 255), nullptr);
  }
  HRESULT STDMETHODCALLTYPE DrawUnderline(void*, FLOAT, FLOAT, const DWRITE_UNDERLINE*, IUnknown*) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DrawStrikethrough(void*, FLOAT, FLOAT, const DWRITE_STRIKETHROUGH*, IUnknown*) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DrawInlineObject(void*, FLOAT, FLOAT, IDWriteInlineObject*, BOOL, BOOL, IUnknown*) override {
    return S_OK;
  }

 private:
  IDWriteBitmapRenderTarget* target_;
  IDWriteRenderingParams* params_;
};

}  // namespace

struct TextLineDrawer::Stack {
  IDWriteFactory* factory = nullptr;
  IDWriteGdiInterop* interop = nullptr;
  IDWriteRenderingParams* params = nullptr;
  IDWriteTextFormat* format = nullptr;
  IDWriteBitmapRenderTarget* target = nullptr;  // TEXT_DRAW_HEIGHT_DOTS high, replaced by a wider one when needed
  std::int32_t target_width = 0;
  float nominal_size = 0;
  // The last line laid out, so that measuring a line and then drawing it lays it out once.
  IDWriteTextLayout* layout = nullptr;  // nullptr: none, or it could not be made
  std::string text;
  std::wstring wide;
  TextDirection direction = TextDirection::left_to_right;
  double size = 0;
  float advance = 0;
  float baseline = 0;  // from the layout's top

  ~Stack() {
    release(layout);
    release(target);
    release(format);
    release(params);
    release(interop);
    release(factory);
  }
};

namespace {

// The first preferred family the system has, and the size at which its bold Latin capital is
// TEXT_PICTURE_CAP_HEIGHT_DOTS tall; no family gives size 0.
float choose_family(IDWriteFactory* factory, const wchar_t*& family) {
  IDWriteFontCollection* fonts = nullptr;
  if (FAILED(factory->GetSystemFontCollection(&fonts, FALSE))) return 0;
  float size = 0;
  for (const wchar_t* name : FAMILIES) {
    UINT32 index = 0;
    BOOL exists = FALSE;
    if (FAILED(fonts->FindFamilyName(name, &index, &exists)) || !exists) continue;
    IDWriteFontFamily* found = nullptr;
    IDWriteFont* font = nullptr;
    if (SUCCEEDED(fonts->GetFontFamily(index, &found)) &&
        SUCCEEDED(found->GetFirstMatchingFont(DWRITE_FONT_WEIGHT_BOLD, DWRITE_FONT_STRETCH_NORMAL,
                                               DWRITE_FONT_STYLE_NORMAL, &font))) {
      DWRITE_FONT_METRICS metrics{};
      font->GetMetrics(&metrics);
      if (metrics.capHeight > 0 && metrics.designUnitsPerEm > 0) {
        size = static_cast<float>(TEXT_PICTURE_CAP_HEIGHT_DOTS) * metrics.designUnitsPerEm / metrics.capHeight;
        family = name;
      }
    }
    release(font);
    release(found);
    if (size > 0) break;
  }
  release(fonts);
  return size;
}

std::unique_ptr<TextLineDrawer::Stack> make_stack() {
  auto stack = std::make_unique<TextLineDrawer::Stack>();
  TextLineDrawer::Stack& s = *stack;
  const wchar_t* family = nullptr;
  float size = 0;
  if (FAILED(DWriteCreateFactory(DWRITE_FACTORY_TYPE_ISOLATED, __uuidof(IDWriteFactory),
                                 reinterpret_cast<IUnknown**>(&s.factory))) ||
      FAILED(s.factory->GetGdiInterop(&s.interop)) ||
      FAILED(s.factory->CreateCustomRenderingParams(1.0f, 0.0f, 0.0f, DWRITE_PIXEL_GEOMETRY_FLAT,
                                                    DWRITE_RENDERING_MODE_NATURAL, &s.params)) ||
      (s.nominal_size = size = choose_family(s.factory, family)) <= 0 ||
      FAILED(s.factory->CreateTextFormat(family, nullptr, DWRITE_FONT_WEIGHT_BOLD, DWRITE_FONT_STYLE_NORMAL,
                                         DWRITE_FONT_STRETCH_NORMAL, size, L"", &s.format)))
    return nullptr;  // no text stack or no font: lines stay TEXT
  s.format->SetWordWrapping(DWRITE_WORD_WRAPPING_NO_WRAP);
  return stack;
}

}  // namespace

TextLineDrawer::Stack* this_thread_text_stack() {
  thread_local std::unique_ptr<TextLineDrawer::Stack> stack;
  if (!stack) stack = make_stack();
  return stack.get();
}

namespace {

// The stack's layout of the text at the size in the direction, made unless it is the last one;
// nullptr when DirectWrite cannot lay it out.
IDWriteTextLayout* laid_out(TextLineDrawer::Stack& s, std::string_view utf8, TextDirection direction, double size) {
  if (s.layout && s.text == utf8 && s.direction == direction && s.size == size) return s.layout;
  release(s.layout);
  s.text = utf8;
  s.wide = to_wide(utf8);
  s.direction = direction;
  s.size = size;
  const auto length = static_cast<UINT32>(s.wide.size());
  if (FAILED(s.factory->CreateTextLayout(s.wide.data(), length, s.format, 100000.0f,
                                         static_cast<float>(TEXT_DRAW_HEIGHT_DOTS), &s.layout)))
    return s.layout = nullptr;
  s.layout->SetFontSize(static_cast<float>(size), DWRITE_TEXT_RANGE{0, length});
  s.layout->SetReadingDirection(direction == TextDirection::right_to_left ? DWRITE_READING_DIRECTION_RIGHT_TO_LEFT
                                                                          : DWRITE_READING_DIRECTION_LEFT_TO_RIGHT);
  DWRITE_TEXT_METRICS metrics{};
  DWRITE_LINE_METRICS line{};
  UINT32 lines = 0;
  s.layout->GetMetrics(&metrics);
  s.layout->GetLineMetrics(&line, 1, &lines);
  s.advance = metrics.widthIncludingTrailingWhitespace;
  s.baseline = line.baseline;
  // A right-to-left line starts at the right edge of its box: a box as wide as the line puts its
  // left edge at x 0, as a left-to-right line's is.
  s.layout->SetMaxWidth(std::max(s.advance, 1.0f));
  return s.layout;
}

}  // namespace

double nominal_text_size(TextLineDrawer::Stack& stack) { return stack.nominal_size; }

double text_advance(TextLineDrawer::Stack& stack, std::string_view utf8, TextDirection direction, double size) {
  return laid_out(stack, utf8, direction, size) ? stack.advance : 0;
}

std::vector<std::size_t> grapheme_ends(TextLineDrawer::Stack& stack, std::string_view utf8, TextDirection direction) {
  std::vector<std::size_t> ends;
  std::vector<DWRITE_CLUSTER_METRICS> clusters;
  if (IDWriteTextLayout* layout = laid_out(stack, utf8, direction, stack.size)) {
    UINT32 count = 0;
    layout->GetClusterMetrics(nullptr, 0, &count);
    clusters.resize(count);
    if (FAILED(layout->GetClusterMetrics(clusters.data(), count, &count))) clusters.clear();
  }
  // Clusters count UTF-16 units: walk the UTF-8 text alongside to find each cluster's end in it.
  std::size_t at = 0;
  for (const DWRITE_CLUSTER_METRICS& cluster : clusters) {
    for (UINT32 units = 0; units < cluster.length && at < utf8.size();) {
      char32_t cp = 0;
      const std::size_t len = decode_utf8(utf8, at, cp);
      at += len == 0 ? 1 : len;
      units += cp > 0xFFFF ? 2 : 1;
    }
    if (ends.empty() || at > ends.back()) ends.push_back(at);
  }
  if (ends.empty() || ends.back() != utf8.size()) ends.push_back(utf8.size());
  return ends;
}

TextCoverage draw_text_coverage(TextLineDrawer::Stack& s, std::string_view utf8, TextDirection direction, double size,
                                std::int32_t width) {
  TextCoverage coverage;
  IDWriteTextLayout* layout = laid_out(s, utf8, direction, size);
  if (!layout) return coverage;
  if (!s.target || s.target_width < width) {
    release(s.target);
    if (FAILED(s.interop->CreateBitmapRenderTarget(nullptr, width, TEXT_DRAW_HEIGHT_DOTS, &s.target))) return coverage;
    s.target->SetPixelsPerDip(1.0f);
    s.target_width = width;
  }
  const HDC dc = s.target->GetMemoryDC();
  PatBlt(dc, 0, 0, width, TEXT_DRAW_HEIGHT_DOTS, BLACKNESS);
  GlyphRunDrawer drawer(s.target, s.params);
  const float top = std::round(static_cast<float>(TEXT_DRAW_BASELINE_DOTS) - s.baseline);
  DIBSECTION dib{};
  if (FAILED(layout->Draw(nullptr, &drawer, 0.0f, top)) ||
      GetObjectW(GetCurrentObject(dc, OBJ_BITMAP), sizeof dib, &dib) != sizeof dib || !dib.dsBm.bmBits)
    return coverage;

  coverage.width = width;
  coverage.height = TEXT_DRAW_HEIGHT_DOTS;
  coverage.levels.resize(static_cast<std::size_t>(coverage.width) * coverage.height);
  // A top-down 32-bit DIB: blue, green, red, unused; grey rendering makes the three equal.
  const auto* pixels = static_cast<const std::uint8_t*>(dib.dsBm.bmBits);
  for (std::int32_t y = 0; y < coverage.height; ++y)
    for (std::int32_t x = 0; x < coverage.width; ++x)
      coverage.levels[static_cast<std::size_t>(y) * coverage.width + x] =
          pixels[static_cast<std::size_t>(y) * dib.dsBm.bmWidthBytes + static_cast<std::size_t>(x) * 4 + 1];
  return coverage;
}

}  // namespace zelk
