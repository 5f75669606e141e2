// print_document in the real Windows shell, through the WebView2 test double up to the engine's
// edge: the print settings handed to ICoreWebView2_16::Print (inches, copies, the printer's name
// as a wide string, headers and footers off), the engine's print status as the page's answer, one
// print at a time per window, and a pop-up printing its own document.
#include <windows.h>

#include <WebView2.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "build_settings.h"
#include "desktop/commands/native_commands.h"
#include "desktop/double_harness.h"
#include "json/writer.h"
#include "test_support.h"

namespace zelk {
namespace {

const std::string POS_URL(DEFAULT_POS_URL);
const std::string INVOICE_URL = "https://" + std::string(POS_HOST) + "/invoice?id=7";

struct PrintDocumentTest : ::testing::Test {
  TempFolder local{"print-document-local"};
  ScopedEnv local_app_data{"LOCALAPPDATA", local.path().string()};
  ScopedEnv no_override{"ZELK_DESKTOP_URL", std::nullopt};
  AppConfig config = build_app_config();
};

std::string posted(const std::string& tag, int id, const std::string& answer) {
  return tag + "PostWebMessageAsJson {\"id\":" + std::to_string(id) + "," + answer + "}";
}

std::string failed(const std::string& text) { return "\"ok\":false,\"error\":" + json::quote(text); }

TEST_F(PrintDocumentTest, SettingsReachTheEngineInInchesWithHeadersOff) {
  const struct {
    std::string args, settings, printer;
  } cases[] = {
      // A non-ASCII name reaches the engine whole, as a wide string.
      {R"({"printer":"Büro 東京","paper":"A5","copies":2,"marginsMm":{"top":10,"right":5,"bottom":10,"left":5},)"
       R"("landscape":true,"background":true})",
       "printer=Büro 東京 copies=2 orientation=1 page=5.827x8.268 margins=0.3937,0.1969,0.3937,0.1969 backgrounds=1 "
       "headers=0",
       "Büro 東京"},
      // An 80 mm receipt roll, the engine's margins.
      {R"({"printer":"Receipts","paper":{"widthMm":80,"heightMm":200}})",
       "printer=Receipts copies=1 orientation=0 page=3.15x7.874 margins=0.4,0.4,0.4,0.4 backgrounds=0 headers=0",
       "Receipts"},
      // No paper named: the page size is still set, to the engine's own default, so margins count.
      {R"({"printer":"Office","marginsMm":0})",
       "printer=Office copies=1 orientation=0 page=8.5x11 margins=0,0,0,0 backgrounds=0 headers=0", "Office"},
  };
  run_with_double(config, native_command_handler(), [&](ShellApp&, const DoubleControl& webview) {
    int id = 0;
    for (const auto& c : cases) {
      ++id;
      webview.raise(web_message(POS_URL, id, "print_document", c.args));
      const auto prints = webview.wait_for("Print ", id);
      ASSERT_EQ(prints.size(), static_cast<std::size_t>(id)) << c.args;
      EXPECT_EQ(prints.back(), "Print " + c.settings);
      EXPECT_TRUE(webview.lines_starting("PostWebMessageAsJson {\"id\":" + std::to_string(id)).empty())
          << "answered before the engine reported";
      EXPECT_EQ(webview.raise("print-completed\t0\t0"), "");
      const auto answers = webview.wait_for("PostWebMessageAsJson", id);
      ASSERT_EQ(answers.size(), static_cast<std::size_t>(id));
      EXPECT_EQ(answers.back(),
                posted("", id, "\"ok\":true,\"value\":{\"job\":null,\"printer\":" + json::quote(c.printer) + "}"));
    }
  });
}

TEST_F(PrintDocumentTest, TheEnginesStatusBecomesTheAnswerAndOnePrintRunsAtATime) {
  const struct {
    std::string completion, answer;
  } cases[] = {
      {"print-completed\t0\t1", failed("Printer not found: Office")},
      {"print-completed\t0\t2", failed("Command print_document: the printing failed: WebView2 reported an error while printing")},
      {"print-completed\t80004005\t0", failed("Command print_document: the printing failed: WebView2 error 0x80004005")},
      {"print-completed\t0\t0", "\"ok\":true,\"value\":{\"job\":null,\"printer\":\"Office\"}"},
  };
  run_with_double(config, native_command_handler(), [&](ShellApp&, const DoubleControl& webview) {
    int id = 0;
    std::size_t answered = 0;
    for (const auto& c : cases) {
      const int first = ++id;
      webview.raise(web_message(POS_URL, first, "print_document", R"({"printer":"Office"})"));
      // A second call while the first prints is refused at once, and the engine is not asked.
      const int second = ++id;
      webview.raise(web_message(POS_URL, second, "print_document", R"({"printer":"Office"})"));
      auto answers = webview.wait_for("PostWebMessageAsJson", ++answered);
      ASSERT_EQ(answers.size(), answered);
      EXPECT_EQ(answers.back(),
                posted("", second, failed("Command print_document: this window is still printing its previous document")));
      EXPECT_EQ(webview.lines_starting("Print ").size(), static_cast<std::size_t>(first + 1) / 2);
      webview.raise(c.completion);
      answers = webview.wait_for("PostWebMessageAsJson", ++answered);
      ASSERT_EQ(answers.size(), answered);
      EXPECT_EQ(answers.back(), posted("", first, c.answer)) << c.completion;
    }
    // A bad argument never reaches the engine.
    webview.raise(web_message(POS_URL, ++id, "print_document", R"({"printer":"Office","copies":0})"));
    const auto answers = webview.wait_for("PostWebMessageAsJson", ++answered);
    ASSERT_EQ(answers.size(), answered);
    EXPECT_NE(answers.back().find("Command print_document, argument `copies`: invalid value: integer `0`"),
              std::string::npos)
        << answers.back();
    EXPECT_EQ(webview.lines_starting("Print ").size(), std::size(cases));
  });
}

TEST_F(PrintDocumentTest, APopupPrintsItsOwnDocumentAndARefusedPageNothing) {
  run_with_double(config, native_command_handler(), [&](ShellApp&, const DoubleControl& webview) {
    webview.raise("new-window\t" + INVOICE_URL + "\t1");
    ASSERT_EQ(webview.wait_for("put_NewWindow").size(), 1u);
    webview.raise("@2\t" + web_message(INVOICE_URL, 1, "print_document", R"({"printer":"Office","paper":"A4"})"));
    ASSERT_EQ(webview.wait_for("[2] Print ").size(), 1u);
    EXPECT_TRUE(webview.lines_starting("Print ").empty()) << "the main window's document is not printed";
    webview.raise("@2\tprint-completed\t0\t0");
    EXPECT_EQ(webview.wait_for("[2] PostWebMessageAsJson"),
              (std::vector<std::string>{posted("[2] ", 1, "\"ok\":true,\"value\":{\"job\":null,\"printer\":\"Office\"}")}));

    // The pop-up moved on to a page the capability does not admit.
    webview.raise("@2\t" + web_message("https://pay.example/checkout", 2, "print_document", R"({"printer":"Office"})"));
    const auto answers = webview.wait_for("[2] PostWebMessageAsJson", 2);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers.back(), posted("[2] ", 2, failed("Command print_document not allowed on this page")));
    EXPECT_EQ(webview.lines_starting("[2] Print ").size(), 1u);
  });
}

}  // namespace
}  // namespace zelk
