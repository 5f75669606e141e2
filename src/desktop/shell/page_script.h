// The scripts the window shells inject into pages live in ui/scripts/ and are embedded in the
// program (resources/embedded_files.h). A value known only at run time (the agent's port, the
// parts of WebView2's one document script) stands in its script as a marker, filled in here.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace zelk {

// A marker of a page script and the text that takes its place.
struct ScriptValue {
  std::string_view marker;
  std::string_view value;
};

// script with each marker, in the order given, replaced everywhere by its value.
std::string fill_page_script(std::string_view script, std::initializer_list<ScriptValue> values);

}  // namespace zelk
