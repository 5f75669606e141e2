/*
 * Checks the address of the offline page and the decision to show it. Fake windows behind the
 * ShellApp interface record each address they are sent to, so the tests can tell which window
 * moved without opening a real one.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "desktop/pages/offline_page.h"

namespace zelk {
namespace {

// Stands in for a real window: each navigation succeeds and is kept in order, so an empty list
// proves the window was left alone.
class RecordingWindow final : public ShellWindow {
 public:
  std::expected<void, std::string> navigate(const std::string& url) override {
    visited.push_back(url);
    return {};
  }
  std::vector<std::string> visited;
};

class TwoWindows final : public ShellApp {
 public:
  // Gives a pointer into the map, valid as long as that entry stays; an unknown label gives
  // nullptr, which the last check of this file relies on.
  ShellWindow* window(std::string_view label) override {
    const auto found = windows.find(std::string(label));
    return found == windows.end() ? nullptr : &found->second;
  }
  void exit(int) override {}
  std::map<std::string, RecordingWindow> windows{{"main", {}}, {"second", {}}};
};

TEST(OfflinePage, AddressCarriesHostAndReasonAsText) {
  const auto failed = parse_url("http://127.0.0.1:3000/pos?x=1");
  ASSERT_TRUE(failed);
  EXPECT_EQ(offline_page_url(*failed, "Could not connect: Connection refused"),
            std::string(OFFLINE_PAGE_URL) + "?host=127.0.0.1%3A3000&reason=Could%20not%20connect%3A%20Connection%20refused");
  const auto pos = parse_url("https://pos.zelk.app/pos");
  ASSERT_TRUE(pos);
  // The reason is free text: an unescaped & would start another parameter, and a + could be read
  // as a blank, so they become %26 and %2B.
  EXPECT_EQ(offline_page_url(*pos, "Error resolving \xE2\x80\x9Cpos.zelk.app\xE2\x80\x9D & <b>x</b>=1+2"),
            std::string(OFFLINE_PAGE_URL) +
                "?host=pos.zelk.app"
                "&reason=Error%20resolving%20%E2%80%9Cpos.zelk.app%E2%80%9D%20%26%20%3Cb%3Ex%3C%2Fb%3E%3D1%2B2");
}

TEST(OfflinePage, OnlyTheMainWindowOnThePosOriginGoesThere) {
  // Origins are compared, not whole addresses: the path does not matter, and :443 equals no port
  // under https.
  struct Case {
    std::string label, failed, pos;
    bool shown;
  } cases[] = {
      {"main", "https://pos.zelk.app/pos", "https://pos.zelk.app/pos", true},
      {"main", "https://pos.zelk.app/pos/sale/7", "https://pos.zelk.app/pos", true},  // any page of the POS
      {"main", "https://pos.zelk.app:443/pos", "https://pos.zelk.app/pos", true},
      {"main", "http://127.0.0.1:3000/pos", "  http://127.0.0.1:3000/pos  ", true},  // as the start hook reads it
      {"main", "http://127.0.0.1:3001/pos", "http://127.0.0.1:3000/pos", false},   // another port
      {"main", "http://pos.zelk.app/pos", "https://pos.zelk.app/pos", false},        // another scheme
      {"main", "https://help.zelk.app/", "https://pos.zelk.app/pos", false},         // another host
      {"main", "https://pos.zelk.app/pos", "", false},                              // no POS address in force
      {"main", "https://pos.zelk.app/pos", "pos.zelk.app/pos", false},
      {"main", "not a url", "https://pos.zelk.app/pos", false},
      {"second", "https://pos.zelk.app/pos", "https://pos.zelk.app/pos", false},
  };
  for (const auto& c : cases) {
    // A new pair for each case, so that visits do not add up.
    TwoWindows app;
    show_offline_page(app, c.label, c.failed, "why", c.pos);
    const auto& main = app.windows.at("main").visited;
    EXPECT_EQ(main.size(), c.shown ? 1u : 0u) << c.label << " " << c.failed << " " << c.pos;
    // EXPECT_EQ does not stop the test, and front() on an empty vector is undefined.
    if (c.shown && !main.empty()) {
      EXPECT_TRUE(main.front().starts_with(std::string(OFFLINE_PAGE_URL) + "?host="));
    }
    EXPECT_TRUE(app.windows.at("second").visited.empty());
  }
  TwoWindows none;
  // With the entry gone, the lookup of "main" gives nullptr.
  none.windows.erase("main");
  show_offline_page(none, "main", "https://pos.zelk.app/pos", "why", "https://pos.zelk.app/pos");  // no crash
}

}  // namespace
}  // namespace zelk
