// The scripts the shells inject into pages get their run-time values in place of their markers;
// WebView2's one document script holds the bridge's relay and, with the global script API, the
// pages' API, both inside its top-frame guard (no WebView2 runs them in the tests).
#include "desktop/shell/page_script.h"

#include <gtest/gtest.h>

#include <string>

#ifdef _WIN32
#include "resources/embedded_files.h"
#include "desktop/shell/windows/bridge_relay.h"
#endif

namespace zelk {
namespace {

TEST(PageScript, FillsEveryMarkerEverywhereInTheOrderGiven) {
  EXPECT_EQ(fill_page_script("127.0.0.1:@P@ localhost:@P@", {{"@P@", "17890"}}), "127.0.0.1:17890 localhost:17890");
  EXPECT_EQ(fill_page_script("a /*@A@*/ b /*@B@*/", {{"/*@A@*/", "x"}, {"/*@B@*/", ""}}), "a x b ");
  // A value goes in as it is, even when it holds its own marker.
  EXPECT_EQ(fill_page_script("@P@@P@", {{"@P@", "(@P@)"}}), "(@P@)(@P@)");
  EXPECT_EQ(fill_page_script("no marker", {{"@P@", "1"}}), "no marker");
}

#ifdef _WIN32
TEST(PageScript, WebView2DocumentScriptRunsTheRelayThenThePageApiInTheTopFrameOnly) {
  const std::string relay = bridge::webview2_relay_script();
  EXPECT_NE(relay.find("const MAX_MESSAGE_CHARS = " + std::to_string(MAX_PAGE_MESSAGE_CHARS) + ";"), std::string::npos);
  const std::string page_api(embedded_bridge_page_api_script());
  for (const bool global_script_api : {true, false}) {
    SCOPED_TRACE(global_script_api);
    const std::string script = bridge::webview2_document_script(global_script_api);
    EXPECT_EQ(script.rfind("if (window === window.top) {\n", 0), 0u);
    const auto relay_at = script.find(relay);
    ASSERT_NE(relay_at, std::string::npos);
    const auto page_api_at = script.find(page_api);
    if (global_script_api) {
      ASSERT_NE(page_api_at, std::string::npos);
      EXPECT_GT(page_api_at, relay_at) << "the relay listens before the page can call";
    } else {
      EXPECT_EQ(page_api_at, std::string::npos);
    }
    EXPECT_EQ(script.find("/*@"), std::string::npos) << "a marker left unfilled";
    const auto last_part_end = global_script_api ? page_api_at + page_api.size() : relay_at + relay.size();
    EXPECT_GT(script.rfind('}'), last_part_end) << "the guard closes after both";
  }
}
#endif

}  // namespace
}  // namespace zelk
