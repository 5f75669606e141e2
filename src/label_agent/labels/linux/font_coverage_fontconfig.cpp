/*
 * Finds a font family for each sample letter by asking fontconfig for fonts whose character set
 * contains it. One configuration is loaded for the whole list and released after the last lookup.
 */
#include <fontconfig/fontconfig.h>

#include "label_agent/labels/font_coverage.h"

namespace zelk {
namespace {

// The family of the first font fontconfig lists with the letter; empty when there is none.
std::string family_with(FcConfig* config, char32_t letter) {
  FcCharSet* chars = FcCharSetCreate();
  FcCharSetAddChar(chars, static_cast<FcChar32>(letter));
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddCharSet(pattern, FC_CHARSET, chars);
  FcObjectSet* fields = FcObjectSetBuild(FC_FAMILY, nullptr);
  FcFontSet* fonts = FcFontList(config, pattern, fields);
  std::string family;
  if (fonts != nullptr) {
    FcChar8* name = nullptr;
    // The name points into the font set's own pattern, so it must be copied before
    // FcFontSetDestroy.
    if (fonts->nfont > 0 && FcPatternGetString(fonts->fonts[0], FC_FAMILY, 0, &name) == FcResultMatch)
      family = reinterpret_cast<const char*>(name);
    FcFontSetDestroy(fonts);
  }
  FcObjectSetDestroy(fields);
  FcPatternDestroy(pattern);
  FcCharSetDestroy(chars);
  return family;
}

}  // namespace

std::vector<ScriptFont> script_fonts() {
  std::vector<ScriptFont> out;
  // Without a configuration, every script is still listed, with an empty font.
  FcConfig* config = FcInitLoadConfigAndFonts();
  for (const auto& sample : SCRIPT_SAMPLES)
    out.push_back({sample.script, config != nullptr ? family_with(config, sample.letter) : std::string()});
  if (config != nullptr) FcConfigDestroy(config);
  return out;
}

}  // namespace zelk
