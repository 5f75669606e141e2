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
