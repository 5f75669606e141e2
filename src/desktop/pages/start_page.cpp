/*
 * Points the main window at the POS address, navigating to the parser's normalised form rather
 * than the raw text.
 */
#include "desktop/pages/start_page.h"

#include "desktop/config/app_config.h"
#include "desktop/web/url.h"

namespace zelk {

void open_pos_in_main_window(ShellApp& app, std::string_view pos_url) {
  ShellWindow* main = app.window(MAIN_WINDOW_LABEL);
  if (main == nullptr) return;
  const auto url = parse_url(pos_url);
  if (!url) return;
  (void)main->navigate(url->href());
}

}  // namespace zelk
