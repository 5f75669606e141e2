/*
 * Puts window labels, page addresses, command names and permission sets through check_command_call
 * and compares the verdicts with tables of expected ones. Most tests go through admits, which
 * keeps only yes or no; the rest read the error text, because a page can be refused in two
 * different wordings. The tests share one configuration that is built on first use and never
 * changed, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <string>

#include "build_settings.h"
#include "desktop/config/app_config.h"
#include "desktop/config/capability.h"

namespace zelk {
namespace {

const AppConfig& config() {
  static const AppConfig record = build_app_config();
  return record;
}

// Drops the error, so a false here does not tell "not found" from "not allowed"; tests that care
// call check_command_call themselves. An empty set means the call names no permission set.
bool admits(const std::string& page, const char* command, const char* set = "", const char* window = "main") {
  return check_command_call(config(), window, page, command, set).has_value();
}

const std::string POS_PAGE = std::string(DEFAULT_POS_URL);
const std::string SHARED_PAGE = "https://shop" + std::string(SHARED_HOST_SUFFIX) + "/pos";
const std::string START_PAGE(START_PAGE_URL);

TEST(PageCheck, WhichPagesMayCallWhat) {
  struct Case { std::string page; bool window_state, desktop_info, print_raw; } cases[] = {
      {POS_PAGE, true, true, true},
      {POS_PAGE + "?sale=1#top", true, true, true},
      {START_PAGE, true, true, true},
      {"http://127.0.0.1:3000/pos", true, true, true},
      {"http://localhost:3000/pos", true, true, true},
      {"http://127.0.0.1:3010/pos", true, true, true},
      {SHARED_PAGE, true, true, false},  // anyone's application can live on the shared domain
      {"http://" + std::string(POS_HOST) + "/pos", false, false, false},  // every POS pattern needs https
      {"http://localhost:3010/", false, false, false},
      {"http://127.0.0.1:3001/pos", false, false, false},
      {"https://outside.example/", false, false, false},
      {"https://" + std::string(POS_HOST) + ".evil.example/pos", false, false, false},
      {"zelk://evil/index.html", false, false, false},
      {"zelk://localhost:1/index.html", false, false, false},
      {"http://zelk.localhost:1/index.html", false, false, false},  // the own origin has no port
      {"https://zelk.localhost/index.html", false, false, false},
      {"about:blank", false, false, false},
      {"data:text/html,<p>x</p>", false, false, false},
      {"file:///tmp/pos.html", false, false, false},
      {"not a url", false, false, false},
      {"", false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(admits(c.page, "window.title", "core:window:default"), c.window_state) << c.page;
    EXPECT_EQ(admits(c.page, "desktop_info"), c.desktop_info) << c.page;
    EXPECT_EQ(admits(c.page, "print_raw"), c.print_raw) << c.page;
    // The spooler commands have no column of their own. SHARED_PAGE has false for print_raw, so it
    // must be refused all four printing commands while it keeps the window title.
    EXPECT_EQ(admits(c.page, "printer_status"), c.print_raw) << c.page << ": printer_status goes with print_raw";
    for (const char* spooler_command : {"list_printers", "print_raw_to_printer"})
      EXPECT_EQ(admits(c.page, spooler_command), c.print_raw) << c.page << ": " << spooler_command << " goes with print_raw";
  }
}

TEST(PageCheck, OnlyTheMainWindow) {
  EXPECT_TRUE(admits(POS_PAGE, "desktop_info", "", "main"));
  // The same call was just admitted from "main", so the label alone causes the refusal. "Main"
  // shows that case matters, and the empty label does not stand for the main window.
  for (const char* window : {"second", "Main", ""}) {
    EXPECT_FALSE(admits(POS_PAGE, "desktop_info", "", window)) << window;
    EXPECT_FALSE(admits(POS_PAGE, "app.version", "core:app:default", window)) << window;
  }
}

TEST(PageCheck, ProgramCommandsWithoutPermissionOnlyOnOwnPages) {
  // True means only that the check lets the call through, not that the command exists.
  EXPECT_TRUE(admits(START_PAGE, "no_such_command"));
  EXPECT_FALSE(admits(POS_PAGE, "no_such_command"));
  EXPECT_FALSE(admits(POS_PAGE, "Desktop_Info")) << "names compare exactly";
  EXPECT_FALSE(admits(POS_PAGE, "x", "core:fs:default")) << "a set the capability does not list";
}

TEST(PageCheck, RefusalText) {
  const auto refused = check_command_call(config(), "main", "https://outside.example/", "print_raw", "");
  // Stops the test here, because error() may be read only when the result holds no value.
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Command print_raw not allowed on this page");
}

// A name the program does not have gets "not found" on every page, as the command thread answers
// it on the program's own pages; a name it has gets "not allowed" where the page may not call it.
TEST(PageCheck, NamesTheProgramDoesNotHaveAreNotFoundEverywhere) {
  // The set changes the wording: fs.read names one and is "not allowed" on the POS page, while
  // event.listen names none and is "not found".
  struct Case { std::string page, command, set, error; } cases[] = {
      {POS_PAGE, "event.listen", "", "Command event.listen not found"},  // a set this shell does not build
      {POS_PAGE, "window.close", "", "Command window.close not found"},
      {POS_PAGE, "no_such_command", "", "Command no_such_command not found"},
      {POS_PAGE, "Desktop_Info", "", "Command Desktop_Info not found"},
      {SHARED_PAGE, "path.resolve", "", "Command path.resolve not found"},
      {"https://outside.example/", "event.listen", "", "Command event.listen not found"},
      {"https://outside.example/", "desktop_info", "", "Command desktop_info not allowed on this page"},
      {SHARED_PAGE, "print_raw", "", "Command print_raw not allowed on this page"},
      {"https://outside.example/", "app.version", "core:app:default", "Command app.version not allowed on this page"},
      {POS_PAGE, "fs.read", "core:fs:default", "Command fs.read not allowed on this page"},
  };
  for (const auto& c : cases) {
    const auto refused = check_command_call(config(), "main", c.page, c.command, c.set);
    ASSERT_FALSE(refused.has_value()) << c.page << " " << c.command;
    EXPECT_EQ(refused.error(), c.error) << c.page;
  }
  // The shared helper must give the same words as the refusals above.
  EXPECT_EQ(command_not_found_text("event.listen"), "Command event.listen not found");
}

}  // namespace
}  // namespace zelk
