// The WebView2 side of the script bridge in the page: one document-creation script
// (ui/scripts/bridge_document_webview2.js) that runs the relay (bridge_relay_webview2.js) and,
// with the global script API, the pages' API (bridge_page_api.js), both in the top frame only.
#pragma once

#include <string>

#include "resources/embedded_files.h"
#include "desktop/shell/command_bridge.h"
#include "desktop/shell/page_script.h"

namespace zelk::bridge {

// The relay with the longest message the shell reads.
inline std::string webview2_relay_script() {
  return fill_page_script(embedded_bridge_relay_webview2_script(),
                          {{"/*@MAX_MESSAGE_CHARS@*/0", std::to_string(MAX_PAGE_MESSAGE_CHARS)}});
}

inline std::string webview2_document_script(bool global_script_api) {
  return fill_page_script(embedded_bridge_document_webview2_script(),
                          {{"/*@BRIDGE_RELAY@*/", webview2_relay_script()},
                           {"/*@PAGE_API@*/", global_script_api ? embedded_bridge_page_api_script() : ""}});
}

}  // namespace zelk::bridge
