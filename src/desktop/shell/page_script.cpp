/*
 * Fills the run-time values into an embedded page script by plain text replacement.
 */
#include "desktop/shell/page_script.h"

namespace zelk {

std::string fill_page_script(std::string_view script, std::initializer_list<ScriptValue> values) {
  std::string out(script);
  for (const ScriptValue& value : values) {
    // Searching resumes after the inserted value, so a value containing its own marker cannot
    // loop.
    for (auto at = out.find(value.marker); at != std::string::npos; at = out.find(value.marker, at + value.value.size())) {
      out.replace(at, value.marker.size(), value.value);
    }
  }
  return out;
}

}  // namespace zelk
