// The WebView2 side of the script bridge in the page: one document-creation script
// (ui/scripts/bridge_document_webview2.js) that runs the relay (bridge_relay_webview2.js) and,
// with the global script API, the pages' API (bridge_page_api.js), both in the top frame only.
#pragma once

#include <string>

#include "resources/embedded_files.h"
#include "desktop/shell/page_script.h"

namespace zelk::bridge {

inline std::string webview2_document_script(bool global_script_api) {
  return fill_page_script(embedded_bridge_document_webview2_script(),
                          {{"/*@BRIDGE_RELAY@*/", embedded_bridge_relay_webview2_script()},
                           {"/*@PAGE_API@*/", global_script_api ? embedded_bridge_page_api_script() : ""}});
}

}  // namespace zelk::bridge
