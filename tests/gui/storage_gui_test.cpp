// Website data survives a restart of the program (the window is not incognito): a cashier's
// login cookie and the page's local storage are there again in the next run.
#include <gtest/gtest.h>

#include <filesystem>

#include "gui/gui_harness.h"
#include "gui/page_server.h"
#include "gui/shell_child.h"
#include "test_support.h"

namespace zelk {
namespace {

TEST(WebsiteData, CookiesAndStorageSurviveARestart) {
  PageServer server;
  TempFolder home("gui-restart");
  server.page("/first-run",
              test_page("localStorage.setItem('cashier', 'Ana');\n"
                        "await report('first', document.cookie);\n"
                        "await window.__ZELK__.invoke('done');"),
              {"Set-Cookie: pos_session=abc123; Max-Age=86400; Path=/"});
  server.page("/second-run",
              test_page("await report('second', { cookie: document.cookie, cashier: localStorage.getItem('cashier') });\n"
                        "await window.__ZELK__.invoke('done');"));

  // Each run is a process of its own that ends at once when its loop ends, as the program does.
  ASSERT_EQ(run_shell_child_process(server.url("/first-run"), home.path()), 0);
  EXPECT_EQ(server.report("first"), "\"pos_session=abc123\"");
  EXPECT_TRUE(std::filesystem::exists(home.path() / "data" / "app.zelk.desktop" / "cookies.sqlite"))
      << "cookies belong in the user's data folder";
  ASSERT_EQ(run_shell_child_process(server.url("/second-run"), home.path()), 0);

  const json::JsonValue second = parse_report(server.report("second").value_or(""));
  ASSERT_NE(second.find("cookie"), nullptr);
  EXPECT_EQ(second.find("cookie")->string, "pos_session=abc123");
  ASSERT_NE(second.find("cashier"), nullptr);
  EXPECT_EQ(second.find("cashier")->string, "Ana");
}

}  // namespace
}  // namespace zelk
