/*
 * Finds, for each script sample, an installed font family that has its letter, through
 * DirectWrite. The result starts with one empty-font entry per sample, and a walk over the system
 * collection fills them in. When DirectWrite fails, the entries are still returned, with empty
 * fonts.
 */
#include <windows.h>
#include <dwrite.h>

#include "label_agent/labels/font_coverage.h"
#include "support/text.h"

namespace zelk {
namespace {

template <typename T>
void release(T*& p) {
  if (p != nullptr) p->Release();
  p = nullptr;
}

// The English (or first) name of a family.
std::string family_name(IDWriteFontFamily* family) {
  IDWriteLocalizedStrings* names = nullptr;
  std::string out;
  if (SUCCEEDED(family->GetFamilyNames(&names))) {
    UINT32 index = 0;
    BOOL exists = FALSE;
    if (FAILED(names->FindLocaleName(L"en-us", &index, &exists)) || !exists) index = 0;
    UINT32 length = 0;
    if (SUCCEEDED(names->GetStringLength(index, &length))) {
      // GetStringLength leaves out the terminating null but GetString needs room for it: a
      // 5-character name takes 6, then is cut back to 5.
      std::wstring name(length + 1, L'\0');
      if (SUCCEEDED(names->GetString(index, name.data(), length + 1))) {
        name.resize(length);
        if (!to_utf8(name, out)) out = "(unnamed)";
      }
    }
  }
  release(names);
  return out;
}

}  // namespace

std::vector<ScriptFont> script_fonts() {
  std::vector<ScriptFont> out;
  // Entry s must stay in step with SCRIPT_SAMPLES[s], as the search below indexes both with s.
  for (const auto& sample : SCRIPT_SAMPLES) out.push_back({sample.script, {}});
  IDWriteFactory* factory = nullptr;
  if (FAILED(DWriteCreateFactory(DWRITE_FACTORY_TYPE_ISOLATED, __uuidof(IDWriteFactory),
                                 reinterpret_cast<IUnknown**>(&factory))))
    return out;
  IDWriteFontCollection* fonts = nullptr;
  if (SUCCEEDED(factory->GetSystemFontCollection(&fonts, FALSE))) {
    // The installed fonts are what the system's font fallback chooses from.
    const UINT32 count = fonts->GetFontFamilyCount();
    for (UINT32 i = 0; i < count; ++i) {
      IDWriteFontFamily* family = nullptr;
      IDWriteFont* font = nullptr;
      // Only the family's first font is tested, standing for the whole family.
      if (SUCCEEDED(fonts->GetFontFamily(i, &family)) && SUCCEEDED(family->GetFont(0, &font))) {
        for (std::size_t s = 0; s < out.size(); ++s) {
          BOOL has = FALSE;
          // The first family with the letter wins; an empty name leaves the entry open to later
          // families.
          if (out[s].font.empty() && SUCCEEDED(font->HasCharacter(SCRIPT_SAMPLES[s].letter, &has)) && has)
            out[s].font = family_name(family);
        }
      }
      release(font);
      release(family);
    }
  }
  release(fonts);
  release(factory);
  return out;
}

}  // namespace zelk
