// New windows that pages ask for, in the real Windows shell driven through the WebView2Loader.dll
// test double: admitted addresses open as pop-up windows of the program under the request's
// deferral, other web addresses and mail go to the system launcher (recorded here instead of
// started), everything else opens nothing.
#include <windows.h>

#include <WebView2.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "build_settings.h"
#include "desktop/double_harness.h"
#include "desktop/commands/native_commands.h"
#include "desktop/shell/popup_rules.h"
#include "desktop/shell/windows/system_launcher.h"
#include "test_support.h"

namespace zelk {
namespace {

const std::string POS_URL(DEFAULT_POS_URL);
const std::string INVOICE_URL = "https://" + std::string(POS_HOST) + "/invoice?id=7";

// The top-level windows of the program's window class in this process, in no set order.
std::vector<HWND> program_windows() {
  std::vector<HWND> out;
  EnumWindows(
      [](HWND window, LPARAM found) -> BOOL {
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        wchar_t name[32] = {};
        GetClassNameW(window, name, 32);
        if (process == GetCurrentProcessId() && lstrcmpW(name, L"ZelkWindow") == 0) {
          reinterpret_cast<std::vector<HWND>*>(found)->push_back(window);
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&out));
  return out;
}

// The windows in now that were not in before.
std::vector<HWND> new_windows(const std::vector<HWND>& before) {
  std::vector<HWND> out;
  for (HWND window : program_windows()) {
    if (std::find(before.begin(), before.end(), window) == before.end()) out.push_back(window);
  }
  return out;
}

std::wstring window_title(HWND window) {
  wchar_t title[128] = {};
  GetWindowTextW(window, title, 128);
  return title;
}

// Waits until window is gone; gives whether it went.
bool gone(HWND window) {
  for (int waited = 0; waited < 3000 && IsWindow(window); ++waited) Sleep(10);
  return !IsWindow(window);
}

// The indexes of the log lines that start with prefix.
std::vector<std::size_t> positions(const std::vector<std::string>& log, const std::string& prefix) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < log.size(); ++i) {
    if (log[i].rfind(prefix, 0) == 0) out.push_back(i);
  }
  return out;
}

// The index of the first log line that starts with prefix, or the log's length.
std::size_t position(const std::vector<std::string>& log, const std::string& prefix) {
  const auto found = positions(log, prefix);
  return found.empty() ? log.size() : found.front();
}

// A private LOCALAPPDATA, no address override, and a recorder in place of the system launcher.
struct PopupTest : ::testing::Test {
  TempFolder local{"popup-local"};
  ScopedEnv local_app_data{"LOCALAPPDATA", local.path().string()};
  ScopedEnv no_override{"ZELK_DESKTOP_URL", std::nullopt};
  AppConfig config = build_app_config();
  std::mutex mutex;
  std::vector<std::string> launched;

  PopupTest() {
    replace_system_launcher([this](const std::string& url) {
      std::lock_guard lock(mutex);
      launched.push_back(url);
    });
  }
  ~PopupTest() override { replace_system_launcher({}); }

  // Waits until count addresses went to the launcher; gives them all.
  std::vector<std::string> wait_launched(std::size_t count) {
    for (int waited = 0; waited < 3000; ++waited) {
      {
        std::lock_guard lock(mutex);
        if (launched.size() >= count) return launched;
      }
      Sleep(10);
    }
    std::lock_guard lock(mutex);
    return launched;
  }
};

TEST_F(PopupTest, AnAdmittedAddressOpensAPopupWindowUnderTheRequestsDeferral) {
  const int status = run_with_double(config, native_command_handler(), [&](ShellApp&, const DoubleControl& webview) {
    const auto before = program_windows();
    ASSERT_EQ(before.size(), 1u);
    EXPECT_EQ(webview.raise("new-window\t" + INVOICE_URL + "\t1\t600x400"), "handled=1 new-window=0")
        << "the new window comes once its web view exists";
    ASSERT_EQ(webview.wait_for("Deferral.Complete").size(), 1u);

    const auto log = webview.log();
    const auto controllers = positions(log, "CreateCoreWebView2Controller");
    ASSERT_EQ(controllers.size(), 2u);
    EXPECT_EQ(webview.lines_starting("put_NewWindow").size(), 1u);
    // Under the deferral the pop-up's web view is set up like the main one, and only then becomes
    // the new window, which the engine (not the shell) loads.
    const std::size_t deferred = position(log, "GetDeferral");
    const std::size_t given = position(log, "put_NewWindow 2");
    ASSERT_LT(given, log.size());
    EXPECT_LT(deferred, controllers[1]);
    for (const char* step : {"put_AllowExternalDrop 0", "put_AreHostObjectsAllowed 0", "put_IsWebMessageEnabled 1",
                             "AddScriptToExecuteOnDocumentCreated if (window === window.top) {",
                             "add_WebMessageReceived", "add_NavigationStarting", "add_NewWindowRequested",
                             "AddWebResourceRequestedFilter http://zelk.localhost/* 0", "add_DocumentTitleChanged",
                             "add_WindowCloseRequested"}) {
      const std::size_t at = position(log, std::string("[2] ") + step);
      EXPECT_LT(deferred, at) << step;
      EXPECT_LT(at, given) << step;
    }
    EXPECT_LT(given, position(log, "Deferral.Complete"));
    EXPECT_TRUE(webview.lines_starting("[2] Navigate").empty());
    EXPECT_TRUE(webview.lines_starting("add_DocumentTitleChanged").empty()) << "the main window keeps its title";

    const auto popups = new_windows(before);
    ASSERT_EQ(popups.size(), 1u);
    const HWND popup = popups[0];
    EXPECT_TRUE(IsWindowVisible(popup));
    EXPECT_EQ(GetWindow(popup, GW_OWNER), nullptr) << "a top-level window of its own (of the main window's class, "
                                                      "so with the program's icon)";
    RECT client{};
    GetClientRect(popup, &client);
    const UINT dpi = GetDpiForWindow(popup);
    EXPECT_EQ(client.right - client.left, MulDiv(600, dpi, 96));
    EXPECT_EQ(client.bottom - client.top, MulDiv(400, dpi, 96));

    webview.raise("@2\ttitle\tInvoice 7");
    EXPECT_EQ(window_title(popup), L"Invoice 7");
    EXPECT_EQ(window_title(before[0]), L"Zelk Counter");

    webview.raise("@2\tclose-requested");
    EXPECT_TRUE(gone(popup)) << "window.close() closes the pop-up";
    EXPECT_EQ(webview.wait_for("[2] Close").size(), 1u);
    EXPECT_TRUE(IsWindow(before[0])) << "and the main window stays";
    EXPECT_TRUE(webview.lines_starting("Close").empty());
  });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(launched.empty());
}

TEST_F(PopupTest, APopupIsSizedFromTheFeaturesWithinTheWorkArea) {
  run_with_double(config, native_command_handler(), [&](ShellApp&, const DoubleControl& webview) {
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(program_windows().at(0), MONITOR_DEFAULTTOPRIMARY), &monitor);
    const RECT& area = monitor.rcWork;
    const struct {
      std::string features;
      long width, height;  // logical content size; 0: as large as the work area allows
      bool at_least;       // the window system may keep a window larger than this
    } cases[] = {
        {"", 800, 600, false},
        {"640x480", 640, 480, false},
        {"20x30", MIN_POPUP_SIZE, MIN_POPUP_SIZE, true},
        {"9000x9000", 0, 0, false},
    };
    std::size_t opened = 0;
    for (const auto& c : cases) {
      const auto before = program_windows();
      webview.raise("new-window\t" + INVOICE_URL + "\t1" + (c.features.empty() ? "" : "\t" + c.features));
      ASSERT_EQ(webview.wait_for("put_NewWindow", ++opened).size(), opened) << c.features;
      const auto popups = new_windows(before);
      ASSERT_EQ(popups.size(), 1u) << c.features;
      RECT client{}, frame{};
      GetClientRect(popups[0], &client);
      GetWindowRect(popups[0], &frame);
      const UINT dpi = GetDpiForWindow(popups[0]);
      if (c.at_least) {
        EXPECT_GE(client.right - client.left, MulDiv(c.width, dpi, 96)) << c.features;
        EXPECT_GE(client.bottom - client.top, MulDiv(c.height, dpi, 96)) << c.features;
      } else if (c.width != 0) {
        EXPECT_EQ(client.right - client.left, MulDiv(c.width, dpi, 96)) << c.features;
        EXPECT_EQ(client.bottom - client.top, MulDiv(c.height, dpi, 96)) << c.features;
      } else {
        EXPECT_GT(client.right - client.left, MulDiv(800, dpi, 96)) << c.features;
      }
      EXPECT_LE(frame.right - frame.left, area.right - area.left) << c.features;
      EXPECT_LE(frame.bottom - frame.top, area.bottom - area.top) << c.features;
      EXPECT_GE(frame.left, area.left) << c.features;
      EXPECT_GE(frame.top, area.top) << c.features;
    }
  });
}

TEST_F(PopupTest, OtherAddressesGoToTheSystemLauncherOrNowhere) {
  run_with_double(config, native_command_handler(), [&](ShellApp&, const DoubleControl& webview) {
    const struct {
      std::string uri;
      bool user_initiated;
      bool launched;
    } cases[] = {
        {"https://help.example/faq?q=drucker%20einrichten", true, true},
        {"http://" + std::string(POS_HOST) + "/pos", true, true},
        {"mailto:office@shop.example?subject=Day", true, true},
        {"tel:+4930123456", true, true},
        {"file:///C:/Users/cashier/receipt.pdf", true, false},
        {"javascript:alert(1)", true, false},
        {"ms-settings:printers", true, false},
        // without a user gesture nothing opens, wherever it would go
        {"https://help.example/faq", false, false},
        {INVOICE_URL, false, false},
    };
    std::vector<std::string> expected;
    for (const auto& c : cases) {
      EXPECT_EQ(webview.raise("new-window\t" + c.uri + "\t" + (c.user_initiated ? "1" : "0")), "handled=1 new-window=0")
          << c.uri;
      if (c.launched) expected.push_back(c.uri);
    }
    // The launcher runs after each event in turn; once this last address is there, all are.
    webview.raise("new-window\thttps://last.example/");
    expected.push_back("https://last.example/");
    EXPECT_EQ(wait_launched(expected.size()), expected);
    EXPECT_TRUE(webview.lines_starting("GetDeferral").empty());
    EXPECT_EQ(webview.lines_starting("CreateCoreWebView2Controller").size(), 1u);
    EXPECT_EQ(program_windows().size(), 1u);
  });
}

// WebView2's new-window request names the address alone; the page's relay announces a form it
// posts to a new window just before. Such a form opens nothing outside the program (the browser
// would load the address as a GET without the form's fields); the announcement counts for the
// next request only, and for its address only.
TEST_F(PopupTest, AFormPostedToANewWindowOutsideOpensNothing) {
  run_with_double(config, native_command_handler(), [&](ShellApp&, const DoubleControl& webview) {
    const std::string pay = "https://pay.example/checkout";
    const auto announce = [&](const std::string& address) {
      webview.raise("message\t" + POS_URL + "\t{\"postedForm\":\"" + address + "\"}");
    };
    announce(pay);
    EXPECT_EQ(webview.raise("new-window\t" + pay + "\t1"), "handled=1 new-window=0");
    webview.raise("new-window\t" + pay + "\t1");  // not announced: a link, or a form sent with GET
    announce(pay);
    webview.raise("new-window\thttps://help.example/faq\t1");  // another address than announced
    webview.raise("new-window\thttps://last.example/\t1");
    EXPECT_EQ(wait_launched(3), (std::vector<std::string>{pay, "https://help.example/faq", "https://last.example/"}));
    EXPECT_EQ(program_windows().size(), 1u);
  });
}

TEST_F(PopupTest, AtMostEightPopupsAreOpenAtOnce) {
  run_with_double(config, native_command_handler(), [&](ShellApp&, const DoubleControl& webview) {
    for (std::size_t n = 1; n <= MAX_POPUP_WINDOWS; ++n) {
      webview.raise("new-window\t" + INVOICE_URL + "\t1");
      ASSERT_EQ(webview.wait_for("put_NewWindow", n).size(), n);
    }
    // The ninth request, from the main window or from a pop-up, opens nothing.
    EXPECT_EQ(webview.raise("new-window\t" + INVOICE_URL + "\t1"), "handled=1 new-window=0");
    EXPECT_EQ(webview.raise("@3\tnew-window\t" + INVOICE_URL + "\t1"), "handled=1 new-window=0");
    EXPECT_EQ(webview.lines_starting("GetDeferral").size() + webview.lines_starting("[3] GetDeferral").size(),
              MAX_POPUP_WINDOWS);
    EXPECT_EQ(program_windows().size(), MAX_POPUP_WINDOWS + 1);

    // Once one has closed, a pop-up opens again, also from a pop-up's page.
    webview.raise("@2\tclose-requested");
    ASSERT_EQ(webview.wait_for("[2] Close").size(), 1u);
    webview.raise("@3\tnew-window\t" + INVOICE_URL + "\t1");
    EXPECT_EQ(webview.wait_for("put_NewWindow", MAX_POPUP_WINDOWS + 1).back(),
              "put_NewWindow " + std::to_string(MAX_POPUP_WINDOWS + 2));
    EXPECT_EQ(webview.lines_starting("[3] Deferral.Complete").size(), 1u);
  });
}

TEST_F(PopupTest, APopupsCommandsAreCheckedAgainstItsOwnPageAndAnsweredInIt) {
  run_with_double(config, native_command_handler(), [&](ShellApp&, const DoubleControl& webview) {
    webview.raise("new-window\t" + INVOICE_URL + "\t1");
    ASSERT_EQ(webview.wait_for("put_NewWindow").size(), 1u);
    webview.raise("@2\ttitle\tInvoice 7");
    webview.raise("@2\t" + web_message(INVOICE_URL, 1, "window.title", "{}"));
    webview.raise("@2\t" + web_message(INVOICE_URL, 2, "desktop_info", "{}"));
    // The pop-up went on to a page the capability does not admit (a payment provider).
    webview.raise("@2\t" + web_message("https://pay.example/checkout", 3, "desktop_info", "{}"));
    auto answers = webview.wait_for("[2] PostWebMessageAsJson", 3);
    ASSERT_EQ(answers.size(), 3u);
    std::sort(answers.begin(), answers.end());  // by id: program commands are answered later than refusals
    EXPECT_EQ(answers[0], "[2] PostWebMessageAsJson {\"id\":1,\"ok\":true,\"value\":\"Invoice 7\"}")
        << "window commands act on the pop-up";
    EXPECT_EQ(answers[1].rfind("[2] PostWebMessageAsJson {\"id\":2,\"ok\":true,\"value\":{\"kind\":\"desktop\"", 0), 0u)
        << answers[1];
    EXPECT_EQ(answers[2],
              "[2] PostWebMessageAsJson {\"id\":3,\"ok\":false,\"error\":\"Command desktop_info not allowed on this page\"}");
    EXPECT_TRUE(webview.lines_starting("PostWebMessageAsJson").empty()) << "nothing reaches the main window";
  });
}

TEST_F(PopupTest, APopupsFailedLoadsDoNotReachTheLoadFailedHook) {
  std::mutex reports_mutex;
  std::vector<std::string> reports;
  LoadFailedHook hook = [&](ShellApp&, const std::string& label, const std::string& url, const std::string&) {
    std::lock_guard lock(reports_mutex);
    reports.push_back(label + " " + url);
  };
  run_with_double(
      config, native_command_handler(),
      [&](ShellApp&, const DoubleControl& webview) {
        webview.raise("new-window\t" + INVOICE_URL + "\t1");
        ASSERT_EQ(webview.wait_for("put_NewWindow").size(), 1u);
        const std::string failed = std::to_string(COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED);
        webview.raise("@2\tnavigation-starting\t" + INVOICE_URL + "\t31");
        webview.raise("@2\tnavigation-completed\t31\t0\t" + failed);
        // The same failure in the main window is reported; the reports come in order.
        webview.raise("navigation-starting\t" + POS_URL + "\t32");
        webview.raise("navigation-completed\t32\t0\t" + failed);
      },
      hook);
  EXPECT_EQ(reports, (std::vector<std::string>{"main " + POS_URL}));
}

TEST_F(PopupTest, ClosingTheMainWindowClosesThePopupsAndEndsTheProgram) {
  std::vector<HWND> popups;
  const int status = run_with_double(config, native_command_handler(), [&](ShellApp&, const DoubleControl& webview) {
    const auto before = program_windows();
    ASSERT_EQ(before.size(), 1u);
    webview.raise("new-window\t" + INVOICE_URL + "\t1");
    webview.raise("new-window\thttp://zelk.localhost/index.html\t1");
    ASSERT_EQ(webview.wait_for("put_NewWindow", 2).size(), 2u);
    popups = new_windows(before);
    ASSERT_EQ(popups.size(), 2u);
    PostMessageW(before[0], WM_CLOSE, 0, 0);
    for (const char* closed : {"Close", "[2] Close", "[3] Close"}) {
      EXPECT_EQ(webview.wait_for(closed).size(), 1u) << closed;
    }
  });
  EXPECT_EQ(status, 0);
  for (HWND popup : popups) EXPECT_FALSE(IsWindow(popup));
  EXPECT_TRUE(program_windows().empty());
}

}  // namespace
}  // namespace zelk
