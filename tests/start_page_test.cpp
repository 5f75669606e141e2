/*
 * Runs open_pos_in_main_window against a fake shell and checks which addresses reach which window.
 * Each scenario fills an app's window map, makes the call, then reads back the navigations
 * recorded there. Only the window labelled main may be navigated, so a second one stands by to
 * show that it stays untouched.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "build_settings.h"
#include "desktop/pages/start_page.h"

namespace zelk {
namespace {

// A shell application whose windows only record the navigations asked of them.
class RecordingWindow final : public ShellWindow {
 public:
  // Records the address before looking at fail, so a refused attempt is counted too; the last test
  // relies on this.
  std::expected<void, std::string> navigate(const std::string& url) override {
    navigations.push_back(url);
    if (fail) return std::unexpected(std::string("navigation refused"));
    return {};
  }
  std::vector<std::string> navigations;
  bool fail = false;
};

class RecordingApp final : public ShellApp {
 public:
  ShellWindow* window(std::string_view label) override {
    // Uses find because operator[] would create the missing window and hide the null case.
    const auto found = windows.find(std::string(label));
    return found == windows.end() ? nullptr : &found->second;
  }
  void exit(int) override {}
  std::map<std::string, RecordingWindow> windows;
};

TEST(StartHook, NavigatesMainWindowToTheParsedAddress) {
  const std::string pos(DEFAULT_POS_URL);
  // A nullopt in navigates_to means that no navigation is expected, not one to an empty address.
  struct Case { std::string override_text; std::optional<std::string> navigates_to; } cases[] = {
      {pos, pos},  // loaded a second time, as with no override
      {"http://127.0.0.1:3000/pos", "http://127.0.0.1:3000/pos"},
      {"  http://127.0.0.1:3000/pos  ", "http://127.0.0.1:3000/pos"},
      {"\t http://127.0.0.1:3000/p\nos\r\n", "http://127.0.0.1:3000/pos"},
      {"HTTP://127.0.0.1:3000", "http://127.0.0.1:3000/"},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"127.0.0.1:3000/pos", std::nullopt},
      {"http://", std::nullopt},
  };
  for (const auto& c : cases) {
    RecordingApp app;
    // Indexing the map is what creates the window.
    app.windows["main"];
    app.windows["other"];
    open_pos_in_main_window(app, c.override_text);
    const auto& done = app.windows["main"].navigations;
    if (c.navigates_to) {
      EXPECT_EQ(done, std::vector<std::string>{*c.navigates_to}) << c.override_text;
    } else {
      EXPECT_TRUE(done.empty()) << c.override_text;
    }
    EXPECT_TRUE(app.windows["other"].navigations.empty());
  }
}

TEST(StartHook, NoMainWindowOrFailedNavigationIsIgnored) {
  RecordingApp without_main;
  without_main.windows["other"];
  open_pos_in_main_window(without_main, "http://127.0.0.1:3000/pos");
  EXPECT_TRUE(without_main.windows["other"].navigations.empty());

  RecordingApp failing;
  failing.windows["main"].fail = true;
  open_pos_in_main_window(failing, "http://127.0.0.1:3000/pos");
  // Exactly one entry: the navigation was tried, and its refusal led to no second attempt.
  EXPECT_EQ(failing.windows["main"].navigations.size(), 1u);
}

}  // namespace
}  // namespace zelk
