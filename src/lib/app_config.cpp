/*
 * Fills the configuration record with the application's identity and a single 1280 by 800 main
 * window on the default URL; unset window fields keep their defaults.
 */
#include "lib/app_config.h"

#include "build_settings.h"

namespace zelk {

AppConfig build_app_config() {
  AppConfig config;
  config.product_name = "Zelk";
  config.version = std::string(APP_VERSION);
  config.identifier = "app.zelk.desktop";
  WindowConfig main;
  main.label = MAIN_WINDOW_LABEL;
  main.url = std::string(DEFAULT_POS_URL);
  main.title = "Zelk Counter";
  main.width = 1280;
  main.height = 800;
  config.windows.push_back(std::move(main));
  return config;
}

}  // namespace zelk
