// Label text pictures on Windows: a DirectWrite text layout shapes the line with the system's
// font fallback, and a GDI-interop bitmap render target rasterises it in grey levels (no
// ClearType), white ink on black, so a channel of the bitmap is the ink coverage.
#include <windows.h>
#include <dwrite.h>

#include <algorithm>
#include <cmath>
#include <memory>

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
  IDWriteBitmapRenderTarget* target = nullptr;  // max width x picture height, kept while the width holds
  std::int32_t target_width = 0;

  ~Stack() {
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
      (size = choose_family(s.factory, family)) <= 0 ||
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

TextCoverage draw_text_coverage(TextLineDrawer::Stack& s, std::string_view utf8, std::int32_t max_width_dots) {
  TextCoverage coverage;
  const std::wstring text = to_wide(utf8);
  IDWriteTextLayout* layout = nullptr;
  if (FAILED(s.factory->CreateTextLayout(text.data(), static_cast<UINT32>(text.size()), s.format, 100000.0f,
                                         static_cast<float>(TEXT_PICTURE_HEIGHT_DOTS), &layout)))
    return coverage;
  DWRITE_TEXT_METRICS metrics{};
  DWRITE_LINE_METRICS line{};
  UINT32 lines = 0;
  layout->GetMetrics(&metrics);
  layout->GetLineMetrics(&line, 1, &lines);

  if (!s.target || s.target_width != max_width_dots) {
    release(s.target);
    if (FAILED(s.interop->CreateBitmapRenderTarget(nullptr, max_width_dots, TEXT_PICTURE_HEIGHT_DOTS, &s.target))) {
      layout->Release();
      return coverage;
    }
    s.target->SetPixelsPerDip(1.0f);
    s.target_width = max_width_dots;
  }
  const HDC dc = s.target->GetMemoryDC();
  PatBlt(dc, 0, 0, max_width_dots, TEXT_PICTURE_HEIGHT_DOTS, BLACKNESS);
  GlyphRunDrawer drawer(s.target, s.params);
  const float top = std::round(static_cast<float>(TEXT_PICTURE_BASELINE_DOTS) - line.baseline);
  const HRESULT drawn = layout->Draw(nullptr, &drawer, 0.0f, top);
  layout->Release();
  DIBSECTION dib{};
  if (FAILED(drawn) || GetObjectW(GetCurrentObject(dc, OBJ_BITMAP), sizeof dib, &dib) != sizeof dib || !dib.dsBm.bmBits)
    return coverage;

  coverage.width = std::min<std::int32_t>(
      std::max<std::int32_t>(static_cast<std::int32_t>(std::ceil(metrics.widthIncludingTrailingWhitespace)), 1),
      max_width_dots);
  coverage.height = TEXT_PICTURE_HEIGHT_DOTS;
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
