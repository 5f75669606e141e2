// Reading the members of a script message that a page-side relay posted to a native handler.
#pragma once

#include <jsc/jsc.h>

#include <string>

namespace zelk {

// The member as text, or the empty text when it is missing or not a string.
inline std::string string_property(JSCValue* object, const char* name) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  std::string out;
  if (value != nullptr && jsc_value_is_string(value)) {
    gchar* text = jsc_value_to_string(value);
    out = text;
    g_free(text);
  }
  if (value != nullptr) g_object_unref(value);
  return out;
}

}  // namespace zelk
