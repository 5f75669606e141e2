#include <gtest/gtest.h>

#include <string>

#include "build_settings.h"
#include "desktop/config/app_config.h"
#include "desktop/config/capability.h"
#include "desktop/shell/popup_rules.h"

namespace zelk {
namespace {

const AppConfig& config() {
  static const AppConfig record = build_app_config();
  return record;
}

const std::string POS_PAGE = std::string(DEFAULT_POS_URL);
const std::string POS_ORIGIN = "https://" + std::string(POS_HOST);
const std::string DEV_PAGE = "http://127.0.0.1:3000/pos";
const std::string OUTSIDE_PAGE = "https://outside.example/page";

TEST(PopupRoute, WhereEachAddressOpens) {
  using enum PopupRoute;
  struct Case { std::string opener, target; PopupRoute route; } cases[] = {
      {DEV_PAGE, "http://127.0.0.1:3000/invoice?id=7", program_window},
      {POS_PAGE, POS_ORIGIN + "/reports/day", program_window},
      {POS_PAGE, "https://shop" + std::string(SHARED_HOST_SUFFIX) + "/x", program_window},
      {POS_PAGE, std::string(START_PAGE_URL), program_window},
      {POS_PAGE, "about:blank", program_window},
      {POS_PAGE, "", program_window},
      {POS_PAGE, "blob:" + POS_ORIGIN + "/6f1c2a4e-0b9d-4a55-9d0e-3b1f1c2d3e4f", program_window},
      // a page the capability does not admit gets no program window, not even a blank one
      {OUTSIDE_PAGE, "about:blank", nothing},
      {OUTSIDE_PAGE, "blob:https://outside.example/6f1c2a4e", nothing},
      {OUTSIDE_PAGE, DEV_PAGE, program_window},
      // a blob of another origin
      {POS_PAGE, "blob:https://outside.example/6f1c2a4e", nothing},
      {POS_PAGE, "blob:not-a-url", nothing},
      // outside addresses, and the POS host over plain http, go to the browser
      {POS_PAGE, "https://help.example/faq", system_browser},
      {POS_PAGE, "http://" + std::string(POS_HOST) + "/pos", system_browser},
      {POS_PAGE, "http://localhost:3010/", system_browser},
      {OUTSIDE_PAGE, "https://other.example/", system_browser},
      {POS_PAGE, "mailto:office@shop.example?subject=Day", system_handler},
      {POS_PAGE, "tel:+4930123456", system_handler},
      {POS_PAGE, "file:///etc/passwd", nothing},
      {POS_PAGE, "javascript:alert(1)", nothing},
      {POS_PAGE, "data:text/html,<p>x</p>", nothing},
      {POS_PAGE, "ms-settings:printers", nothing},
      {POS_PAGE, "about:config", nothing},
      {POS_PAGE, "not a url", nothing},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(route_popup(config(), MAIN_WINDOW_LABEL, c.opener, c.target), c.route)
        << c.opener << " -> " << c.target;
  }
  // pop-ups belong to the window they were opened from; a window no capability names gets none
  EXPECT_EQ(route_popup(config(), "second", POS_PAGE, POS_ORIGIN + "/x"), PopupRoute::system_browser);
  EXPECT_EQ(route_popup(config(), "second", POS_PAGE, "about:blank"), PopupRoute::nothing);
}

// A form sent with method=post keeps its fields only in a program window: the system is handed an
// address alone, which would load as a GET without them, so such a form opens nothing there.
TEST(PopupRoute, APostedFormGoesNowhereOutsideTheProgram) {
  using enum PopupRoute;
  struct Case { std::string target; PopupRoute route; } cases[] = {
      {POS_ORIGIN + "/reports/day", program_window},
      {DEV_PAGE, program_window},
      {"about:blank", program_window},
      {"https://pay.example/checkout", nothing},
      {"http://" + std::string(POS_HOST) + "/pos", nothing},
      {"mailto:office@shop.example", nothing},
      {"file:///etc/passwd", nothing},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(route_popup(config(), MAIN_WINDOW_LABEL, POS_PAGE, c.target, true), c.route) << c.target;
  }
  EXPECT_EQ(route_popup(config(), MAIN_WINDOW_LABEL, POS_PAGE, "https://pay.example/checkout", false), system_browser);
}

TEST(PopupRoute, SizeFromTheFeaturesWithinTheScreen) {
  struct Case { std::optional<long> width, height; long screen_width, screen_height; long want_width, want_height; } cases[] = {
      {std::nullopt, std::nullopt, 1920, 1080, 800, 600},
      {600, 400, 1920, 1080, 600, 400},
      {600, std::nullopt, 1920, 1080, 600, 600},
      {5000, 5000, 1920, 1040, 1920, 1040},
      {1, -20, 1920, 1080, MIN_POPUP_SIZE, MIN_POPUP_SIZE},
      {std::nullopt, std::nullopt, 640, 480, 640, 480},
      {3000, 2000, 0, 0, 3000, 2000},
  };
  for (const auto& c : cases) {
    const auto size = popup_size(c.width, c.height, c.screen_width, c.screen_height);
    EXPECT_EQ(size.width, c.want_width);
    EXPECT_EQ(size.height, c.want_height);
  }
}

}  // namespace
}  // namespace zelk
