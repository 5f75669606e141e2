// The offline page in the real window: a POS address that does not answer brings the main window
// to the program's own offline page, which says why, counts down with growing pauses and returns
// to the POS by itself once it answers. Also what does not count as a failed load, and the keys.
#include <cairo.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <filesystem>
#include <optional>

#include "gui/gui_harness.h"
#include "gui/page_server.h"
#include "gui/window_manager.h"
#include "desktop/pages/offline_page.h"
#include "desktop/config/pos_url.h"
#include "desktop/shell/linux/main_thread.h"
#include "test_support.h"

namespace zelk {
namespace {

std::filesystem::path output_path(const std::string& name) {
  // Without the variable the file goes to the current folder.
  const char* base = std::getenv("ZELK_TEST_TMP");
  return std::filesystem::path(base != nullptr ? base : ".") / name;
}

// The offline page's texts, as JSON.
constexpr const char* READ_OFFLINE_PAGE = R"js(
  const text = (id) => { const e = document.getElementById(id); return e ? e.textContent : null; };
  return JSON.stringify({ title: document.title, marker: document.getElementById('zelk-offline') !== null,
                          host: text('host'), reason: text('reason'), status: text('status'), agent: text('agent') });
)js";

// What the timer, the script callbacks and the load-failed hook share during one run. They hold
// plain pointers or references to it, so it must outlive the event loop.
struct OfflineRun {
  ShellApp* app = nullptr;
  std::uint16_t port = 0;
  std::vector<std::string> failed_urls;
  std::vector<std::string> reasons;
  std::vector<std::string> statuses;  // every countdown text seen, in order, without repeats
  std::string first_read;             // the page's texts when first read
  std::optional<PageServer> pos;      // started once the pauses have been seen to grow
  bool photographed = false;
  guint poller = 0;
};

// Only starts the snapshot. The file name is copied to the heap because this function returns
// before the picture is ready, and the callback deletes the copy whether or not there is a
// picture.
void take_snapshot(WebKitWebView* view, const std::filesystem::path& file) {
  webkit_web_view_get_snapshot(
      view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        auto* path = static_cast<std::string*>(data);
        // Null means that no snapshot could be taken. No file is written then, and the test's
        // final check for the picture fails.
        if (cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, nullptr)) {
          cairo_surface_write_to_png(surface, path->c_str());
          cairo_surface_destroy(surface);
        }
        delete path;
      },
      new std::string(file.string()));
}

// Starts one reading of the page and returns; the callback does the work later on the same loop.
// It records the texts, takes the one picture, and starts the POS server when the second pause
// shows. The poller calls this again and again, so each step must be harmless when repeated.
void read_offline_page(OfflineRun* run, WebKitWebView* view) {
  webkit_web_view_call_async_javascript_function(
      view, READ_OFFLINE_PAGE, -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        auto* run = static_cast<OfflineRun*>(data);
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
        // A reading without a result is dropped, for example when the page goes away meanwhile;
        // the next tick tries again.
        if (value == nullptr || !jsc_value_is_string(value)) return;
        gchar* text = jsc_value_to_string(value);
        const std::string json = text;
        g_free(text);
        // Keeps an early reading so that the final checks have something to show even if the page
        // never settles. It is replaced below by the reading taken together with the picture.
        if (run->first_read.empty()) run->first_read = json;
        const json::JsonValue page = parse_report(json);
        const json::JsonValue* status = page.find("status");
        const json::JsonValue* agent = page.find("agent");
        if (status == nullptr || agent == nullptr) return;
        // With a tick every 100 ms the same second is read about ten times, so a text is added
        // only when it differs from the last one.
        if (run->statuses.empty() || run->statuses.back() != status->string) run->statuses.push_back(status->string);
        // Waits until the countdown is showing and the label agent's line no longer says
        // "checking", so the picture and the texts checked later show the page in its settled
        // state.
        if (!run->photographed && status->string.starts_with("Trying again in") && !agent->string.ends_with("checking\u2026")) {
          run->photographed = true;
          run->first_read = json;
          take_snapshot(WEBKIT_WEB_VIEW(view), output_path("offline-page.png"));
        }
        // The second pause is longer than the first: now let the POS answer.
        if (!run->pos && status->string == "Trying again in 4 s\u2026") {
          // Listens on the very port whose refusal brought the offline page up. The empty optional
          // makes this happen once, although the same text is read several times.
          run->pos.emplace(run->port);
          run->pos->page("/pos", test_page("await report('arrived', { href: location.href });"));
          run->pos->on_report([run](const std::string&, const std::string&) { on_main_thread([run] { run->app->exit(0); }); });
        }
      },
      run);
}

TEST(OfflinePage, ShowsWhyCountsDownAndReturnsWhenThePosAnswers) {
  TempFolder data("gui-offline");
  OfflineRun run;
  run.port = free_loopback_port();  // nothing listens there yet
  const std::string pos_url = "http://127.0.0.1:" + std::to_string(run.port) + "/pos";
  ScopedEnv override_url(POS_URL_OVERRIDE_VARIABLE, pos_url);
  const AppConfig config = test_config(pos_url, {"http://127.0.0.1:" + std::to_string(run.port) + "/*"},
                                       {"desktop_info"}, data.path());
  // Stands in for the program's own hook: it records what the shell reported and then shows the
  // real offline page with the same reason, which allows the two to be compared afterwards.
  LoadFailedHook load_failed = [&run](ShellApp& app, const std::string& label, const std::string& url,
                                      const std::string& reason) {
    run.failed_urls.push_back(label + " " + url);
    run.reasons.push_back(reason);
    show_offline_page(app, label, url, reason, resolve_pos_url());
  };
  // desktop_info as the program gives it, with the port of a label agent of this test's own.
  const std::uint16_t agent_port = start_test_agent(SharedPrinterName(""));
  CommandHandler handler = [&pos_url, agent_port](CommandCall& call) {
    if (call.name != "desktop_info") return false;
    // The answer is pasted together as JSON text without escaping; that works because pos_url is
    // built above from a fixed address and a number.
    call.resolve(R"({"kind":"desktop","version":"0.1.1","build":"1","pos_url":")" + pos_url +
                 R"(","labelAgentPort":)" + std::to_string(agent_port) + "}");
    return true;
  };
  const int status = run_shell(config, handler, [&run](ShellApp& app) {
    run.app = &app;
    // The timer belongs to the test and repeats until it is removed after the run, as its callback
    // always asks to continue.
    run.poller = g_timeout_add(
        100,
        [](gpointer data) -> gboolean {
          auto* run = static_cast<OfflineRun*>(data);
          WebKitWebView* view = only_web_view();
          const gchar* uri = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
          // Reads only when the offline page is the current address and has finished loading;
          // otherwise the script could run in the POS page or in a half-built document.
          if (uri != nullptr && std::string(uri).starts_with(std::string(OFFLINE_PAGE_URL)) &&
              !webkit_web_view_is_loading(view)) {
            read_offline_page(run, view);
          }
          return G_SOURCE_CONTINUE;
        },
        &run);
  }, load_failed);
  // Removed before run goes out of scope, since the timer holds a pointer to it.
  if (run.poller != 0) g_source_remove(run.poller);
  EXPECT_EQ(status, 0);

  ASSERT_FALSE(run.failed_urls.empty()) << "the failed load was not reported";
  // Each failed retry can add an entry, so only the first one is compared.
  EXPECT_EQ(run.failed_urls.front(), "main " + pos_url);
  EXPECT_FALSE(run.reasons.front().empty());
  EXPECT_EQ(run.reasons.front().find('\n'), std::string::npos) << run.reasons.front();

  // If the page was never read, an empty object stands in, and each text below fails as
  // "<missing>" instead of ending in a parse error.
  const json::JsonValue page = parse_report(run.first_read.empty() ? "{}" : run.first_read);
  const auto text = [&page](const char* name) {
    const json::JsonValue* member = page.find(name);
    return member != nullptr ? member->string : std::string("<missing>");
  };
  EXPECT_EQ(text("title"), "Zelk Counter \u2013 POS not reachable");
  // Must stop the test when the marker is absent, because the next line follows the pointer.
  ASSERT_NE(page.find("marker"), nullptr);
  EXPECT_TRUE(page.find("marker")->boolean);
  EXPECT_EQ(text("host"), "127.0.0.1:" + std::to_string(run.port));
  EXPECT_EQ(text("reason"), run.reasons.front()) << "the page shows the shell's reason as it is";
  EXPECT_EQ(text("agent"), "Label agent: listening on port " + std::to_string(agent_port) + ".");

  // The countdown ran from the first pause into the longer second one before the POS answered.
  const auto seen = [&run](const std::string& status) {
    return std::find(run.statuses.begin(), run.statuses.end(), status) != run.statuses.end();
  };
  // Both pauses must have been seen: 2 s alone would also fit a countdown that repeats without
  // growing.
  EXPECT_TRUE(seen("Trying again in 2 s\u2026") && seen("Trying again in 4 s\u2026")) << testing::PrintToString(run.statuses);
  ASSERT_TRUE(run.pos.has_value()) << "the pauses never grew";
  EXPECT_TRUE(run.pos->report("arrived").has_value()) << "the window did not return to the POS";
  EXPECT_TRUE(std::filesystem::exists(output_path("offline-page.png")));
}

// A load that ends in an answer, even an HTTP error, is a page; a refused connection is a failure.
TEST(OfflinePage, OnlyLoadsWithoutAnAnswerAreReported) {
  PageServer server;
  TempFolder data("gui-load-failures");
  // No page is registered for /missing, so the server answers with an error, which still counts as
  // an answer.
  const AppConfig config = test_config(server.url("/missing"), {server.url("/*")}, {}, data.path());
  struct Run {
    std::string refused_url = "http://127.0.0.1:" + std::to_string(free_loopback_port()) + "/pos";
    std::vector<std::string> reported;
    int loads_finished = 0;
  } run;
  // The first report ends the run. If the 404 were wrongly reported, its entry would come first
  // and begin with the /missing address, and the comparison with refused_url would fail.
  LoadFailedHook hook = [&run](ShellApp& app, const std::string&, const std::string& url, const std::string& reason) {
    run.reported.push_back(url + " | " + reason);
    app.exit(0);
  };
  // The window first shows the server's 404 answer, then goes to a port where nothing listens.
  const int status = run_shell(config, [](CommandCall&) { return false; }, [&run](ShellApp&) {
    // The plus sign turns the lambda into the plain function pointer that G_CALLBACK needs. The
    // web view already exists when the start hook runs, so it can be connected here.
    g_signal_connect(only_web_view(), "load-changed", G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
                       auto* run = static_cast<Run*>(data);
                       // The counter moves only on finished loads, and the second address is
                       // loaded only after the first of them. A later finish, such as that of the
                       // refused load, does not start it again.
                       if (event == WEBKIT_LOAD_FINISHED && ++run->loads_finished == 1)
                         webkit_web_view_load_uri(view, run->refused_url.c_str());
                     }),
                     &run);
  }, hook);
  EXPECT_EQ(status, 0);
  EXPECT_GE(run.loads_finished, 1) << "the 404 page did not load";
  ASSERT_EQ(run.reported.size(), 1u) << testing::PrintToString(run.reported);
  EXPECT_TRUE(run.reported.front().starts_with(run.refused_url + " | ")) << run.reported.front();
  // The 3 is the length of " | ", so a longer entry means that some reason follows the address.
  EXPECT_GT(run.reported.front().size(), run.refused_url.size() + 3) << "no reason given";
}

// F5 and Ctrl+R reload the page; zoom keys do nothing.
TEST(WindowKeys, ReloadAndNoZoom) {
  PageServer server;
  TempFolder data("gui-keys");
  server.page("/pos", test_page("await report('loaded', location.href);"));
  const AppConfig config = test_config(server.url("/pos"), {server.url("/*")}, {}, data.path());
  struct Run {
    PageServer* server;
    ShellApp* app = nullptr;
    int loads = 0;
    double zoom = 0;
  } run{&server};
  // Each load runs the page's script and so sends a report, which makes the reports the test's
  // clock: load 1 triggers F5, load 2 Ctrl+R, and load 3 the zoom keys and the end.
  server.on_report([&run](const std::string&, const std::string&) {
    on_main_thread([&run] {
      ++run.loads;
      GtkWindow* window = only_window();
      if (run.loads == 1) {
        press_key(window, GDK_KEY_F5);
      } else if (run.loads == 2) {
        press_key(window, GDK_KEY_r, GDK_CONTROL_MASK);
      } else if (run.loads == 3) {
        // Ctrl with the zoom-in key can arrive as plus or as equal, depending on Shift, so both
        // are tried. press_key delivers at once, so the zoom can be read right after.
        press_key(window, GDK_KEY_plus, GDK_CONTROL_MASK);
        press_key(window, GDK_KEY_equal, GDK_CONTROL_MASK);
        run.zoom = webkit_web_view_get_zoom_level(only_web_view());
        run.app->exit(0);
      }
    });
  });
  EXPECT_EQ(run_shell(config, [](CommandCall&) { return false; }, [&run](ShellApp& app) { run.app = &app; }), 0);
  // A key that does not reload brings no further report. The run then ends by the time limit with
  // loads still at 1 or 2.
  EXPECT_EQ(run.loads, 3) << "F5 and Ctrl+R did not both reload";
  EXPECT_EQ(run.zoom, 1.0) << "a zoom key changed the zoom";
}

// F11 switches full screen on, and again off.
TEST(WindowKeys, F11SwitchesFullScreenOnAndOff) {
  // Switching full screen is a request that a window manager carries out, so one must be running
  // before the window opens. It gets up to 20 seconds, looked at every 50 ms.
  WindowManager manager;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!manager.ready() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(manager.ready()) << "the window manager did not start";

  PageServer server;
  TempFolder data("gui-fullscreen");
  server.page("/pos", test_page("await report('loaded', location.href);"));
  const AppConfig config = test_config(server.url("/pos"), {server.url("/*")}, {}, data.path());
  struct Run {
    ShellApp* app = nullptr;
    std::vector<bool> states;  // full screen or not, at each change after the first F11
    bool pressed = false;
  } run;
  // The page has loaded when this runs, so the window is up. The state handler is connected first
  // and only then is F11 pressed, so the change cannot be missed.
  server.on_report([&run](const std::string&, const std::string&) {
    on_main_thread([&run] {
      GtkWindow* window = only_window();
      g_signal_connect(window, "window-state-event", G_CALLBACK(+[](GtkWidget* widget, GdkEventWindowState* event, gpointer data) {
                         auto* run = static_cast<Run*>(data);
                         // Skips events about other state changes, such as focus, and anything
                         // that happened before the first key press.
                         if ((event->changed_mask & GDK_WINDOW_STATE_FULLSCREEN) == 0 || !run->pressed) return FALSE;
                         const bool full = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
                         run->states.push_back(full);
                         if (full) {
                           // The second F11 waits until the first switch is confirmed. Pressed
                           // straight after the first, it could meet a window that is not yet full
                           // screen.
                           press_key(GTK_WINDOW(widget), GDK_KEY_F11);
                         } else {
                           run->app->exit(0);
                         }
                         // FALSE lets the window's other handlers for this event run too.
                         return FALSE;
                       }),
                       &run);
      // Set before the key goes out, so that the change it causes is already counted.
      run.pressed = true;
      press_key(window, GDK_KEY_F11);
    });
  });
  EXPECT_EQ(run_shell(config, [](CommandCall&) { return false; }, [&run](ShellApp& app) { run.app = &app; }), 0);
  // The first F11 adds true and triggers the second, which adds false and ends the run. If either
  // switch fails to happen, the time limit ends the run and the list is shorter.
  EXPECT_EQ(run.states, (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace zelk
