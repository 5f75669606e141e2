// Files compiled into the program at build time (see cmake/embed.cmake), with the build settings
// already filled in.
#pragma once

#include <optional>
#include <string_view>

namespace zelk {

// app.config.json: the configuration record and its capability.
std::string_view embedded_app_config_json();
// ui/index.html: the start page, served by the shell under "/index.html".
std::string_view embedded_start_page();
// ui/offline.html: the page shown when the POS cannot be reached, served under "/offline.html".
std::string_view embedded_offline_page();
// The scripts the window shells inject into pages (ui/scripts/), each platform's own. Each is a
// complete script; the ones with markers are filled in at run time (desktop/shell/page_script.h).
// ui/scripts/bridge_page_api.js: the pages' script API, window.__ZELK__.invoke.
std::string_view embedded_bridge_page_api_script();
// ui/scripts/agent_relay_page.js: the page world's fetch and XMLHttpRequest for the label agent
// on https pages, sent through the relay (markers @AGENT_PORT@: the agent's port,
// @NETWORK_ERROR@: the engine's TypeError text of a failed fetch).
std::string_view embedded_agent_relay_page_script();
#ifdef _WIN32
// ui/scripts/bridge_document_webview2.js: WebView2's one document-creation script, which runs the
// relay and the pages' API in the top frame only (markers /*@BRIDGE_RELAY@*/, /*@PAGE_API@*/).
std::string_view embedded_bridge_document_webview2_script();
// ui/scripts/bridge_relay_webview2.js: the script bridge's relay on WebView2.
std::string_view embedded_bridge_relay_webview2_script();
// ui/scripts/agent_relay_webview2.js: the label agent relay's document-creation script on
// WebView2, top frame of https pages only (marker /*@AGENT_RELAY_PAGE@*/: the page side).
std::string_view embedded_agent_relay_webview2_script();
#else
// ui/scripts/bridge_relay_webkit.js: the script bridge's relay, in WebKitGTK's isolated world.
std::string_view embedded_bridge_relay_webkit_script();
// ui/scripts/agent_relay_webkit.js: the label agent relay, in WebKitGTK's isolated world.
std::string_view embedded_agent_relay_webkit_script();
#endif
// icons/32x32.png: the window and taskbar icon, a 32 x 32 RGBA image.
std::string_view embedded_window_icon_png();
// DejaVu Sans Mono Bold (fonts-dejavu-core): the typeface of the label preview's text.
std::string_view embedded_label_font_ttf();

// An own page as the shells serve it from the application's own origin.
struct EmbeddedPage {
  std::string_view bytes;
  std::string_view content_type;
};
// The own page served under this URL path ("/" and "/index.html": the start page; "/offline.html":
// the offline page), or nullopt. Every shell serves its own origin through this one lookup.
std::optional<EmbeddedPage> embedded_page(std::string_view path);

}  // namespace zelk
