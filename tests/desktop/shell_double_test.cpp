// The real Windows shell, driven through the WebView2Loader.dll test double: the window and its
// web view settings, the start hook, the bridge with the page check, print_raw to a loopback
// printer, navigation safety, the application's own origin and failed-load reports (new windows:
// popup_double_test.cpp).
#include <windows.h>

#include <WebView2.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "build_settings.h"
#include "desktop/double_harness.h"
#include "label_agent/routes/reply.h"
#include "resources/embedded_files.h"
#include "desktop/commands/native_commands.h"
#include "desktop/shell/command_bridge.h"
#include "desktop/pages/offline_page.h"
#include "loopback_listener.h"
#include "support/text.h"
#include "test_support.h"

namespace zelk {
namespace {

// The address set in the build plays several parts below: the first navigation a start must make,
// the source of messages from an admitted page, and the address of loads that fail.
const std::string POS_URL(DEFAULT_POS_URL);

// A private LOCALAPPDATA and no address override for each test.
struct DesktopTest : ::testing::Test {
  // Members are initialised from top to bottom, and that order matters: the folder must exist
  // before its path goes into LOCALAPPDATA, and both variables must be set before the
  // configuration is built.
  TempFolder local{"desktop-local"};
  ScopedEnv local_app_data{"LOCALAPPDATA", local.path().string()};
  ScopedEnv no_override{"ZELK_DESKTOP_URL", std::nullopt};
  AppConfig config = build_app_config();
};

// Builds the whole log line the double should show for one answer. `answer` is the rest of the
// JSON object without its braces, so posted(1, "\"ok\":true,\"value\":null") gives
// PostWebMessageAsJson {"id":1,"ok":true,"value":null}. The tests compare it as text, so member
// order and spacing count.
std::string posted(int id, const std::string& answer) {
  return "PostWebMessageAsJson {\"id\":" + std::to_string(id) + "," + answer + "}";
}

TEST_F(DesktopTest, OpensTheMainWindowOnThePosAddressAndTheStartHookNavigates) {
  // The fixture has already built `config` by now, so this override cannot change the configured
  // address; it shows up only in the second navigation. The blanks around it must be gone by then.
  ScopedEnv dev("ZELK_DESKTOP_URL", "  http://127.0.0.1:3000/pos  ");
  const int status = run_with_double(config, native_command_handler(), [&](ShellApp&, const DoubleControl& webview) {
    const auto navigations = webview.wait_for("Navigate ", 2);
    ASSERT_EQ(navigations.size(), 2u);
    EXPECT_EQ(navigations[0], "Navigate " + POS_URL) << "the configured address first";
    EXPECT_EQ(navigations[1], "Navigate http://127.0.0.1:3000/pos") << "then the start hook's";

    const auto log = webview.log();
    // The browser profile must land below the fixture's temporary LOCALAPPDATA, which keeps a test
    // run out of the profile of the signed-in user.
    const std::string user_data = (local.path() / "Zelk" / "WebView2").string();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0], "CreateCoreWebView2EnvironmentWithOptions browser= user-data=" + user_data + " options=0");
    for (const char* setting : {"put_AllowExternalDrop 0", "put_IsZoomControlEnabled 0", "put_AreDevToolsEnabled 0",
                                "put_IsScriptEnabled 1", "put_IsWebMessageEnabled 1", "put_AreHostObjectsAllowed 0",
                                "AddScriptToExecuteOnDocumentCreated if (window === window.top) {",
                                "AddWebResourceRequestedFilter http://zelk.localhost/* 0"}) {
      // Entries are matched by their beginning, so the long start script is recognised by its
      // first line alone. The count must be exactly one: a setting applied twice fails just as a
      // missing one does.
      EXPECT_EQ(webview.lines_starting(setting).size(), 1u) << setting;
    }
    // Everything is in place before the first page loads.
    const auto first_navigation = std::find(log.begin(), log.end(), navigations[0]);
    for (const char* before : {"AddScriptToExecuteOnDocumentCreated", "add_WebMessageReceived", "add_NavigationStarting",
                               "add_NewWindowRequested", "add_WebResourceRequested", "put_AllowExternalDrop"}) {
      // An entry that is not in the log at all gives log.end(), which is not less than the first
      // navigation, so the check below fails for a missing step as well as for a late one.
      const auto at = std::find_if(log.begin(), log.end(), [&](const std::string& l) { return l.rfind(before, 0) == 0; });
      EXPECT_LT(at, first_navigation) << before;
    }

    // The window is looked up by its class alone, with any title accepted, so the title can be
    // checked on its own afterwards.
    HWND window = FindWindowW(L"ZelkWindow", nullptr);
    ASSERT_NE(window, nullptr);
    wchar_t title[64] = {};
    GetWindowTextW(window, title, 64);
    EXPECT_STREQ(title, L"Zelk Counter");
    RECT client{};
    GetClientRect(window, &client);
    const UINT dpi = GetDpiForWindow(window);
    // The size is promised for the client area, without frame and title bar, and grows with the
    // display scale: at 144 dpi, 1280 by 800 becomes 1920 by 1200.
    EXPECT_EQ(client.right - client.left, MulDiv(1280, dpi, 96));
    EXPECT_EQ(client.bottom - client.top, MulDiv(800, dpi, 96));
    const LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
    // WS_OVERLAPPEDWINDOW is a group of bits, so the masked style must equal the whole group; a
    // test for non-zero would pass with just one of them set.
    EXPECT_EQ(style & WS_OVERLAPPEDWINDOW, WS_OVERLAPPEDWINDOW) << "resizable, maximisable, minimisable, closable";
    EXPECT_TRUE(IsWindowVisible(window));
    EXPECT_FALSE(IsZoomed(window));
    EXPECT_EQ(GetWindowLongPtrW(window, GWL_EXSTYLE) & (WS_EX_TOPMOST | WS_EX_TOOLWINDOW), 0);
  });
  EXPECT_EQ(status, 0);
}

TEST_F(DesktopTest, AdmittedPageGetsDesktopInfoWithItsMembersInOrder) {
  run_with_double(config, native_command_handler(), [&](ShellApp&, const DoubleControl& webview) {
    // The expected object is spelled out as text to pin the order of its members and their types:
    // `build` is a quoted string, while `labelAgentPort` is a bare number.
    const std::string info = "{\"kind\":\"desktop\",\"version\":\"0.1.1\",\"build\":\"1\",\"pos_url\":\"" + POS_URL +
                             "\",\"labelAgentPort\":" + std::to_string(LABEL_AGENT_PORT) + "}";
    const struct {
      std::string source, command, answer;
    } calls[] = {
        {POS_URL, "desktop_info", "\"ok\":true,\"value\":" + info},
        {"http://zelk.localhost/index.html", "app.version", "\"ok\":true,\"value\":\"0.1.1\""},
        {"http://zelk.localhost/index.html", "no_such_command",
         "\"ok\":false,\"error\":\"Command no_such_command not found\""},
        {POS_URL, "no_such_command", "\"ok\":false,\"error\":\"Command no_such_command not found\""},
    };
    // The counter is both the id of the call and the number of answers to wait for. Each call is
    // therefore answered before the next is raised, and the last line of the log belongs to the
    // current call.
    std::size_t id = 0;
    for (const auto& call : calls) {
      ++id;
      webview.raise(web_message(call.source, static_cast<int>(id), call.command, "{\"ignored\":1}"));
      const auto replies = webview.wait_for("PostWebMessageAsJson", id);
      ASSERT_EQ(replies.size(), id) << call.command;
      EXPECT_EQ(replies.back(), posted(static_cast<int>(id), call.answer)) << call.source << " " << call.command;
    }
  });
}

TEST_F(DesktopTest, PrintRawFromAnAdmittedPageReachesTheLoopbackPrinter) {
  const std::uint16_t port = free_loopback_port();
  // The listener must be up before the page's message is raised, or the command could find its
  // port closed. The connection can then wait in the queue until accept_one takes it.
  LoopbackListener printer("127.0.0.1", port);
  ASSERT_TRUE(printer.listening());
  std::string received;
  run_with_double(config, native_command_handler(), [&](ShellApp&, const DoubleControl& webview) {
    webview.raise(web_message(POS_URL, 1, "print_raw",
                              "{\"host\":\"127.0.0.1\",\"port\":" + std::to_string(port) + ",\"data\":[27,64,72,105,10]}"));
    const std::intptr_t connection = printer.accept_one();
    ASSERT_NE(connection, -1);
    received = read_all(connection);
    close_socket(connection);
    EXPECT_EQ(webview.wait_for("PostWebMessageAsJson"), (std::vector<std::string>{posted(1, "\"ok\":true,\"value\":null")}));
  });
  // The five numbers sent arrive as the same five bytes: 27 is \x1b, 64 is @, 72 is H, 105 is i
  // and 10 is the line feed. Nothing is added before or after them.
  EXPECT_EQ(received, "\x1b@Hi\n");
}

TEST_F(DesktopTest, RefusedSourceRunsNothing) {
  const std::uint16_t port = free_loopback_port();
  LoopbackListener printer("127.0.0.1", port);
  ASSERT_TRUE(printer.listening());
  const std::string print_args =
      "{\"host\":\"127.0.0.1\",\"port\":" + std::to_string(port) + ",\"data\":[65]}";
  run_with_double(config, native_command_handler(), [&](ShellApp&, const DoubleControl& webview) {
    // The message claims the POS address; only the source WebView2 reports counts.
    webview.raise(web_message("https://outside.example/", 1, "print_raw", print_args, ",\"url\":\"" + POS_URL + "\""));
    // The right host is not enough: over plain http it is refused. The two calls below do the same
    // for the application's own host on another port and for a shop's address under the shared
    // suffix.
    webview.raise(web_message("http://" + std::string(POS_HOST) + "/pos", 2, "desktop_info", "{}"));
    webview.raise(web_message("http://zelk.localhost:8080/", 3, "print_raw", print_args));
    webview.raise(web_message("https://shop" + std::string(SHARED_HOST_SUFFIX) + "/pos", 4, "print_raw", print_args));
    EXPECT_EQ(webview.wait_for("PostWebMessageAsJson", 4),
              (std::vector<std::string>{posted(1, "\"ok\":false,\"error\":\"Command print_raw not allowed on this page\""),
                                        posted(2, "\"ok\":false,\"error\":\"Command desktop_info not allowed on this page\""),
                                        posted(3, "\"ok\":false,\"error\":\"Command print_raw not allowed on this page\""),
                                        posted(4, "\"ok\":false,\"error\":\"Command print_raw not allowed on this page\"")}));
    // Messages that are not the relay's calls get no answer and run nothing.
    webview.raise("message\t" + POS_URL + "\t\"print_raw\"");
    webview.raise("message\t" + POS_URL + "\t{\"command\":\"print_raw\",\"args\":\"{}\"}");
    // This valid call is a marker. Its answer is the fifth line in the log, so an answer to either
    // of the two messages above would push the count past five.
    webview.raise(web_message(POS_URL, 5, "app.name", "{}"));
    EXPECT_EQ(webview.wait_for("PostWebMessageAsJson", 5).size(), 5u);
  });
  // The test never accepts a connection, so one opened by a refused print_raw would still be
  // waiting in the listener's queue here, after the shell has ended.
  EXPECT_FALSE(printer.has_pending_connection());
}

// A message longer than the bridge reads is dropped before it is parsed: nothing runs and no answer
// goes back (the page's relay refuses such a call itself). One of exactly the length is read.
TEST_F(DesktopTest, AMessageLongerThanTheBoundIsDroppedUnread) {
  run_with_double(config, native_command_handler(), [&](ShellApp&, const DoubleControl& webview) {
    // The call's JSON, padded with white space before its closing brace to `length` characters.
    const auto padded = [&](int id, std::size_t length) {
      std::string message = web_message(POS_URL, id, "app.name", "{}");
      // The bound applies to the JSON alone, so the event name and the address in front of it are
      // left out of the count. `length` must not be smaller than this value: the subtraction below
      // is unsigned and would wrap round to a huge padding.
      const std::size_t json_length = message.size() - message.find('{');
      // The padding goes just before the last character, the closing brace, where JSON allows
      // white space. A call of 60 characters padded to 100 gets 40 spaces and still parses.
      message.insert(message.size() - 1, length - json_length, ' ');
      return message;
    };
    webview.raise(padded(1, MAX_PAGE_MESSAGE_CHARS + 1));
    webview.raise(padded(2, MAX_PAGE_MESSAGE_CHARS));
    // A short call after the two long ones shows that the bridge still works after dropping a
    // message. As the answers must be exactly those to 2 and 3, an answer to call 1 would fail the
    // comparison.
    webview.raise(web_message(POS_URL, 3, "app.name", "{}"));
    const auto replies = webview.wait_for("PostWebMessageAsJson", 2);
    EXPECT_EQ(replies, (std::vector<std::string>{posted(2, "\"ok\":true,\"value\":\"Zelk\""),
                                                 posted(3, "\"ok\":true,\"value\":\"Zelk\"")}));
  });
}

// The spooler commands go to the pages that may print receipts and reach winspool; elsewhere they
// are refused before anything runs.
TEST_F(DesktopTest, SpoolerCommandsOnlyForPagesThatMayPrint) {
  run_with_double(config, native_command_handler(), [&](ShellApp&, const DoubleControl& webview) {
    // The queue does not exist, so nothing is printed on the machine running the test. The answer
    // "Printer not found" still tells a command that ran from one refused by the page check.
    const std::string absent = "{\"printer\":\"zelk-no-such-queue\",\"data\":[27,112,0,25,250]}";
    webview.raise(web_message(POS_URL, 1, "print_raw_to_printer", absent));
    webview.raise(web_message("https://shop" + std::string(SHARED_HOST_SUFFIX) + "/pos", 2, "print_raw_to_printer", absent));
    webview.raise(web_message("https://outside.example/", 3, "list_printers", "{}", ",\"url\":\"" + POS_URL + "\""));
    webview.raise(web_message(POS_URL, 4, "list_printers", "{}"));
    // Refusals are answered at once, commands in turn on the command thread: sorted by id.
    auto replies = webview.wait_for("PostWebMessageAsJson", 4);
    ASSERT_EQ(replies.size(), 4u);
    // Sorting as text gives the order of the ids only while they have a single digit; an id of 10
    // would come before 2.
    std::sort(replies.begin(), replies.end());
    EXPECT_EQ(replies[0], posted(1, "\"ok\":false,\"error\":\"Printer not found: zelk-no-such-queue\""));
    EXPECT_EQ(replies[1], posted(2, "\"ok\":false,\"error\":\"Command print_raw_to_printer not allowed on this page\""));
    EXPECT_EQ(replies[2], posted(3, "\"ok\":false,\"error\":\"Command list_printers not allowed on this page\""));
    // Just the fixed parts of this answer are compared, because the default printer and the list
    // differ from one machine to the next.
    EXPECT_TRUE(replies[3].starts_with("PostWebMessageAsJson {\"id\":4,\"ok\":true,\"value\":{\"default\":")) << replies[3];
    EXPECT_NE(replies[3].find("\"printers\":["), std::string::npos) << replies[3];
  });
}

TEST_F(DesktopTest, AnAnswerGoesOnlyToTheDocumentThatAsked) {
  run_with_double(config, native_command_handler(), [&](ShellApp&, const DoubleControl& webview) {
    // A call names the document it comes from in an extra member of the message, while the
    // announcement below carries that member alone and no call.
    const auto call = [&](int id, const std::string& document) {
      webview.raise(web_message(POS_URL, id, "app.name", "{}", ",\"document\":\"" + document + "\""));
    };
    const auto announce = [&](const std::string& document) {
      webview.raise("message\t" + POS_URL + "\t{\"document\":\"" + document + "\"}");
    };
    // The raises from here on depend on their order: a document starts loading, announces its
    // name, and then its calls count.
    webview.raise("content-loading");
    announce("a");
    call(1, "a");
    // The next document starts; a message of the first one is delivered after that, before and
    // after the new document has announced itself.
    webview.raise("content-loading");
    // Call 2 comes while no new document has announced itself, and call 3 still names "a" when "b"
    // is current. Both must stay unanswered, which leaves 1 and 4.
    call(2, "a");
    announce("b");
    call(3, "a");
    call(4, "b");
    // Built-in commands are answered at once, so every answer has been posted by now.
    std::vector<std::string> ids;
    // The first 28 characters end right after a one-digit id: 20 for the method name, one space,
    // six for {"id": and one for the digit. The log is read without waiting, since waiting could
    // not prove that an answer is absent.
    for (const auto& line : webview.lines_starting("PostWebMessageAsJson")) ids.push_back(line.substr(0, 28));
    EXPECT_EQ(ids, (std::vector<std::string>{"PostWebMessageAsJson {\"id\":1", "PostWebMessageAsJson {\"id\":4"}));
  });
}

TEST_F(DesktopTest, FileNavigationsAreCancelled) {
  run_with_double(config, native_command_handler(), [&](ShellApp&, const DoubleControl& webview) {
    EXPECT_EQ(webview.raise("navigation-starting\tfile:///C:/Users/cashier/receipt.pdf\t11"), "cancel=1");
    // The scheme is matched whatever its case, so capitals do not get a file address through.
    EXPECT_EQ(webview.raise("navigation-starting\tFILE:///c:/x.html\t12"), "cancel=1");
    EXPECT_EQ(webview.raise("navigation-starting\t" + POS_URL + "\t13"), "cancel=0");
    EXPECT_EQ(webview.raise("navigation-starting\thttp://zelk.localhost/index.html\t14"), "cancel=0");
  });
}

TEST_F(DesktopTest, OwnPagesAreServedFromMemoryUnderTheOwnOrigin) {
  run_with_double(config, native_command_handler(), [&](ShellApp&, const DoubleControl& webview) {
    // The double gives a served resource back as text: the status, the headers, an empty line and
    // then the body, which must equal the embedded page byte for byte.
    const std::string page = "200 OK\nContent-Type: text/html; charset=utf-8\n\n" + std::string(embedded_start_page());
    EXPECT_EQ(webview.raise("resource\thttp://zelk.localhost/index.html"), page);
    EXPECT_EQ(webview.raise("resource\thttp://zelk.localhost/"), page);
    // The query does not affect which page is served.
    EXPECT_EQ(webview.raise("resource\thttp://zelk.localhost/offline.html?host=pos.zelk.app&reason=x"),
              "200 OK\nContent-Type: text/html; charset=utf-8\n\n" + std::string(embedded_offline_page()));
    EXPECT_EQ(webview.raise("resource\thttp://zelk.localhost/other.js"),
              "404 Not Found\nContent-Type: text/plain; charset=utf-8\n\nNot found");
    EXPECT_EQ(webview.raise("resource\t" + POS_URL), "none") << "outside the filter";
  });
}

TEST_F(DesktopTest, FailedMainFrameLoadsReachTheLoadFailedHook) {
  std::mutex mutex;
  std::vector<std::string> reports;
  // The program's own hook after the report: the main window goes to the offline page.
  LoadFailedHook hook = [&](ShellApp& app, const std::string& label, const std::string& url, const std::string& reason) {
    EXPECT_NE(app.window(label), nullptr);
    {
      // The lock covers the list alone and is released before the offline page is shown, so the
      // mutex is not held while the window navigates.
      std::lock_guard lock(mutex);
      reports.push_back(label + " " + url + " " + reason);
    }
    show_offline_page(app, label, url, reason, POS_URL);
  };
  run_with_double(
      config, native_command_handler(),
      [&](ShellApp&, const DoubleControl& webview) {
        const struct {
          int status;
          bool reported;
        } cases[] = {
            {COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED, true},
            {COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET, true},
            {COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, false},
            {COREWEBVIEW2_WEB_ERROR_STATUS_VALID_AUTHENTICATION_CREDENTIALS_REQUIRED, false},
        };
        int id = 100;
        for (const auto& c : cases) {
          ++id;
          webview.raise("navigation-starting\t" + POS_URL + "\t" + std::to_string(id));
          // The completion carries an id, a success flag of 0 and the error status, but no
          // address. The start raised just before has the same id and is where the address
          // appears, so the two must stay paired.
          webview.raise("navigation-completed\t" + std::to_string(id) + "\t0\t" + std::to_string(c.status));
        }
        // A load that succeeds, with a flag of 1, must add neither a report nor a trip to the
        // offline page.
        webview.raise("navigation-starting\thttp://127.0.0.1:3000/pos\t200");
        webview.raise("navigation-completed\t200\t1\t0");
        // The offline page is one of the own pages, on this platform's own origin.
        const auto offline = webview.wait_for("Navigate " + std::string(OFFLINE_PAGE_URL), 2);
        ASSERT_EQ(offline.size(), 2u);
        // The reason travels in the query percent-encoded: each space becomes %20 and the
        // apostrophe %27.
        EXPECT_EQ(offline[0], "Navigate http://zelk.localhost/offline.html?host=pos.zelk.app"
                              "&reason=The%20server%27s%20name%20cannot%20be%20resolved");
      },
      hook);
  // Four loads fail but two are reported, in the order they happened: a cancelled load and one
  // that asks for credentials are not treated as failures.
  EXPECT_EQ(reports, (std::vector<std::string>{"main " + POS_URL + " The server's name cannot be resolved",
                                               "main " + POS_URL + " The connection was reset"}));
}

TEST_F(DesktopTest, F11SwitchesFullScreenOnAndOff) {
  run_with_double(config, native_command_handler(), [&](ShellApp&, const DoubleControl& webview) {
    HWND window = FindWindowW(L"ZelkWindow", nullptr);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(webview.raise("key\t" + std::to_string(VK_F11)), "handled=1");
    // The mask takes in both styles, so this one comparison requires the pop-up style to be set
    // and the caption to be gone.
    EXPECT_EQ(GetWindowLongPtrW(window, GWL_STYLE) & (WS_POPUP | WS_CAPTION), WS_POPUP);
    EXPECT_EQ(webview.raise("key\t" + std::to_string(VK_F11)), "handled=1");
    // The second press must bring back the full set of frame styles, not just the title bar, or
    // the window could no longer be resized or minimised.
    EXPECT_EQ(GetWindowLongPtrW(window, GWL_STYLE) & WS_OVERLAPPEDWINDOW, WS_OVERLAPPEDWINDOW);
    EXPECT_EQ(webview.raise("key\t" + std::to_string(VK_F5)), "handled=0") << "other keys stay the page's";
  });
}

}  // namespace
}  // namespace zelk
