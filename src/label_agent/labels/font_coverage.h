// Which writing systems the system's fonts can show, for the diagnosis report: a label's "image"
// text is drawn with the system's fonts, so a script without one prints as empty boxes.
#pragma once

#include <string>
#include <vector>

namespace zelk {

struct ScriptFont {
  std::string script;  // "Latin", "Cyrillic", …
  std::string font;    // a font family that has the script's sample letter; empty when none has
};

// The scripts label text is expected in: Latin, Cyrillic, Greek, Arabic, Hebrew, CJK, Thai,
// Devanagari, each with a font that covers its sample letter.
std::vector<ScriptFont> script_fonts();

// A sample letter of each script, as a code point.
struct ScriptSample {
  const char* script;
  char32_t letter;
};
inline constexpr ScriptSample SCRIPT_SAMPLES[] = {
    {"Latin", U'A'},       {"Cyrillic", U'\u0416'}, {"Greek", U'\u03A9'}, {"Arabic", U'\u0628'},
    {"Hebrew", U'\u05D0'}, {"CJK", U'\u4E2D'},      {"Thai", U'\u0E01'},  {"Devanagari", U'\u0915'},
};

}  // namespace zelk
