// Reading the members of a script message that a page-side relay posted to a native handler, and
// answering it.
#pragma once

#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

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

// Answers a script message through its reply. Answers travel as JSON text and are parsed in the
// relay: an object handed across the process boundary would lose the order of its members.
inline void return_string(WebKitScriptMessageReply* reply, JSCContext* context, const std::string& text) {
  JSCValue* value = jsc_value_new_string(context, text.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

}  // namespace zelk
