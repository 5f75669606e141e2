// The main window: the start page and its forwarding, the start hook's navigation, the window's
// icon and title, and what the window refuses to navigate to.
#include <cairo.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <unistd.h>

#include "build_settings.h"
#include "gui/gui_harness.h"
#include "gui/page_server.h"
#include "desktop/config/capability.h"
#include "desktop/shell/linux/main_thread.h"
#include "desktop/pages/start_page.h"
#include "test_support.h"

namespace zelk {
namespace {

// Where the screenshot goes: the test output folder, kept after the run.
std::filesystem::path screenshot_path() {
  // Without the variable the picture lands in the current folder. The writer and the test that
  // reads the picture back both call this function, so they agree on the path.
  const char* base = std::getenv("ZELK_TEST_TMP");
  return std::filesystem::path(base != nullptr ? base : ".") / "main-window-start-page.png";
}

// Shared by the callbacks of one run. It lives on the test's stack and is handed to GTK as a bare
// pointer, so it has to outlast the event loop.
struct StartPageRun {
  std::string forwarded_to;  // the navigation the start page asked for
  bool loaded = false;       // the start page finished loading (and was photographed and asked)
  std::string version;       // what the start page got for app.version
  std::string snapshot_error;
  ShellApp* app = nullptr;
  // The forwarding and the end of the snapshot chain may come in either order, so both call this
  // and the later one ends the loop. Leaving on the first would lose the other's result.
  void maybe_done() {
    if (loaded && !forwarded_to.empty() && app != nullptr) app->exit(0);
  }
};

// Runs after the shell's own decide-policy handler: records where the page wants to go and keeps
// the window here, so that the test never leaves the machine.
gboolean hold_navigation(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  // FALSE passes the decision on to the next handler or the default; TRUE, below, ends the
  // emission with the decision made here.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // The start page's own load comes through this handler too and has to go ahead, or there would
  // be no page to forward from.
  if (uri.starts_with(std::string(APP_PAGE_SCHEME) + ":")) return FALSE;
  auto* run = static_cast<StartPageRun*>(data);
  run->forwarded_to = uri;
  webkit_policy_decision_ignore(decision);
  run->maybe_done();
  return TRUE;
}

// Second step of the chain that start_page_loaded begins: it saves the picture, then asks the page
// for app.version. A failed snapshot is only noted in snapshot_error and the chain goes on, so the
// loop still ends and the test can report the message.
void snapshot_taken(GObject* view, GAsyncResult* result, gpointer data) {
  auto* run = static_cast<StartPageRun*>(data);
  GError* error = nullptr;
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (surface == nullptr) {
    run->snapshot_error = error != nullptr ? error->message : "no snapshot";
    g_clear_error(&error);
  } else {
    if (cairo_surface_write_to_png(surface, screenshot_path().c_str()) != CAIRO_STATUS_SUCCESS) {
      run->snapshot_error = "cannot write " + screenshot_path().string();
    }
    cairo_surface_destroy(surface);
  }
  // The start page is one of the application's own pages: the capability admits its calls.
  webkit_web_view_call_async_javascript_function(
      WEBKIT_WEB_VIEW(view), "return await window.__ZELK__.invoke('app.version');", -1, nullptr, nullptr, nullptr,
      nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        auto* run = static_cast<StartPageRun*>(data);
        if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, nullptr)) {
          gchar* text = jsc_value_to_string(value);
          run->version = text;
          g_free(text);
          g_object_unref(value);
        }
        // Set even when the call failed. version then stays empty and the comparison in the test
        // fails, where otherwise the loop would wait for good.
        run->loaded = true;
        run->maybe_done();
      },
      run);
}

// load-changed fires at several stages of a load; the snapshot waits for the last one, when there
// is a page to draw.
void start_page_loaded(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  webkit_web_view_get_snapshot(view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                               snapshot_taken, data);
}

TEST(MainWindow, StartPageShowsAndForwardsToThePosAddress) {
  TempFolder data("gui-start-page");
  StartPageRun run;
  GtkWindow* window = nullptr;
  const AppConfig config = test_config(std::string(START_PAGE_URL), {}, {}, data.path());
  // The callback runs with the window already made and connects the handlers that will fill run.
  // run_shell comes back with the code given to exit(), so the checks after it read finished
  // records.
  EXPECT_EQ(run_shell(config, nullptr,
                      [&](ShellApp& app) {
                        run.app = &app;
                        window = only_window();
                        WebKitWebView* view = only_web_view();
                        g_signal_connect(view, "decide-policy", G_CALLBACK(hold_navigation), &run);
                        g_signal_connect(view, "load-changed", G_CALLBACK(start_page_loaded), &run);
                        // An ASSERT inside the callback leaves only the callback, not the test:
                        // the loop still runs, and the failure is counted.
                        ASSERT_NE(window, nullptr);
                        EXPECT_STREQ(gtk_window_get_title(window), "Zelk Counter");
                        GdkPixbuf* icon = gtk_window_get_icon(window);
                        ASSERT_NE(icon, nullptr) << "no window icon";
                        EXPECT_EQ(gdk_pixbuf_get_width(icon), 32);
                        EXPECT_EQ(gdk_pixbuf_get_height(icon), 32);
                        EXPECT_TRUE(gdk_pixbuf_get_has_alpha(icon));
                        // 32 by 32 pixels of four bytes (red, green, blue, alpha) are 4096 bytes,
                        // so the rows carry no padding.
                        EXPECT_EQ(gdk_pixbuf_get_byte_length(icon), 4096u);
                      }),
            0);
  EXPECT_EQ(run.forwarded_to, std::string(DEFAULT_POS_URL)) << "the start page forwards to the built-in POS address";
  EXPECT_TRUE(run.snapshot_error.empty()) << run.snapshot_error;
  EXPECT_EQ(run.version, "0.1.1");

  // The screenshot shows the start page: dark green around one light line of text.
  cairo_surface_t* shot = cairo_image_surface_create_from_png(screenshot_path().c_str());
  ASSERT_EQ(cairo_surface_status(shot), CAIRO_STATUS_SUCCESS);
  EXPECT_EQ(cairo_image_surface_get_width(shot), 1280);
  EXPECT_EQ(cairo_image_surface_get_height(shot), 800);
  const unsigned char* corner = cairo_image_surface_get_data(shot);  // BGRA in memory
  // The bytes 2e 3d 0f lie in memory as blue, green, red; put together from the red end they give
  // 0x0f3d2e. The corner is the first pixel, well away from the line of text.
  EXPECT_EQ((int(corner[2]) << 16) | (int(corner[1]) << 8) | corner[0], 0x0f3d2e);
  cairo_surface_destroy(shot);
}

TEST(MainWindow, ConfiguredContentSecurityPolicyGovernsOwnPages) {
  TempFolder data("gui-csp");
  StartPageRun run;
  AppConfig config = test_config(std::string(START_PAGE_URL), {}, {}, data.path());
  // 'none' forbids every script, inline ones included, and the start page forwards by an inline
  // script. A policy that takes effect therefore shows as a navigation that never comes.
  config.csp = "script-src 'none'";
  EXPECT_EQ(run_shell(config, nullptr,
                      [&](ShellApp& app) {
                        run.app = &app;
                        WebKitWebView* view = only_web_view();
                        g_signal_connect(view, "decide-policy", G_CALLBACK(hold_navigation), &run);
                        // Here the end of the load alone ends the run, since the forwarding that
                        // maybe_done waits for is not expected. The plus sign turns the lambda
                        // into a plain function pointer, which G_CALLBACK can cast.
                        g_signal_connect(view, "load-changed",
                                         G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer r) {
                                           if (event == WEBKIT_LOAD_FINISHED) static_cast<StartPageRun*>(r)->app->exit(0);
                                         }),
                                         &run);
                      }),
            0);
  EXPECT_EQ(run.forwarded_to, "") << "the start page's inline script ran despite the policy";
}

// Checks in two stages: what GTK and WebKit report about the window is read in the callback before
// the loop runs, while the user agent and the zoom keys need a loaded page and wait for its
// report.
TEST(MainWindow, AppliesTheWindowSettingsGtkCanExpress) {
  PageServer server;
  TempFolder data("gui-settings");
  server.page("/pos", test_page("await report('ready', navigator.userAgent);"));
  AppConfig config = test_config(server.url("/pos"), {}, {}, data.path());
  WindowConfig& w = config.windows.at(0);
  w.width = 900;
  w.height = 600;
  w.x = 40;
  w.y = 30;
  w.resizable = false;
  w.closable = false;
  w.decorations = false;
  w.skip_taskbar = true;
  w.focusable = false;
  w.user_agent = "ZelkTest/1.0";
  w.background_color = "#112233";
  w.zoom_hotkeys_enabled = true;
  ShellApp* app = nullptr;
  double zoom_before = 0, zoom_after = 0;
  server.on_report([&](const std::string&, const std::string&) {
    // Reports arrive on a connection's thread, but GTK may be used only from the main thread, so
    // the key press and the exit are moved there.
    on_main_thread([&] {
      // Ctrl and + on the shown window.
      WebKitWebView* view = only_web_view();
      zoom_before = webkit_web_view_get_zoom_level(view);
      GdkEvent* key = gdk_event_new(GDK_KEY_PRESS);
      // gdk_event_free releases the window held by the event, so the event needs a reference of
      // its own; without it the real window would lose one.
      key->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(only_window()))));
      key->key.keyval = GDK_KEY_plus;
      key->key.state = GDK_CONTROL_MASK;
      // Delivers the event at once instead of queueing it, which is why the zoom level can be read
      // right after.
      gtk_widget_event(GTK_WIDGET(only_window()), key);
      gdk_event_free(key);
      zoom_after = webkit_web_view_get_zoom_level(view);
      app->exit(0);
    });
  });
  EXPECT_EQ(run_shell(config, nullptr,
                      [&](ShellApp& a) {
                        app = &a;
                        GtkWindow* window = only_window();
                        WebKitWebView* view = only_web_view();
                        ASSERT_NE(view, nullptr);
                        gint width = 0, height = 0, x = 0, y = 0;
                        // The default size is what was asked for; the size on screen is up to the
                        // window manager.
                        gtk_window_get_default_size(window, &width, &height);
                        EXPECT_EQ(width, 900);
                        EXPECT_EQ(height, 600);
                        gtk_window_get_position(window, &x, &y);
                        EXPECT_EQ(x, 40);
                        EXPECT_EQ(y, 30);
                        EXPECT_FALSE(gtk_window_get_resizable(window));
                        EXPECT_FALSE(gtk_window_get_deletable(window));
                        EXPECT_FALSE(gtk_window_get_decorated(window));
                        EXPECT_TRUE(gtk_window_get_skip_taskbar_hint(window));
                        EXPECT_FALSE(gtk_window_get_accept_focus(window));
                        GdkRGBA colour;
                        webkit_web_view_get_background_color(view, &colour);
                        // Each pair of hex digits is scaled to 0..1, so 0x11 is 17 / 255, about
                        // 0.067. The small tolerance allows for rounding in the division.
                        EXPECT_NEAR(colour.red, 0x11 / 255.0, 1e-6);
                        EXPECT_NEAR(colour.green, 0x22 / 255.0, 1e-6);
                        EXPECT_NEAR(colour.blue, 0x33 / 255.0, 1e-6);
                        EXPECT_FALSE(webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(view)));
                      }),
            0);
  // The page's value is reported as JSON, so a string keeps its quotes.
  EXPECT_EQ(server.report("ready"), "\"ZelkTest/1.0\"");
  EXPECT_GT(zoom_after, zoom_before) << "Ctrl and + zooms when the window enables zoom keys";
}

// The command lines of this process's descendants.
std::vector<std::string> descendant_command_lines() {
  // Works in two passes: the first notes parent and command line of every process in /proc, the
  // second follows the parents upwards. A parent may be listed after its child, so the walk needs
  // the full table.
  std::map<int, int> parent_of;
  std::map<int, std::string> command_line;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Process folders have names made of digits only; the other entries in /proc are passed over.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The line reads "pid (name) state parent ...", and the name may itself hold blanks and
    // brackets. Searching for the last bracket is what makes "812 (a) b) S 790" give state S and
    // parent 790; the 2 skips the bracket and the blank.
    const auto close = text.rfind(')');
    // A process that ended after the folder was listed leaves an empty text and is skipped.
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    char state;
    int parent = 0;
    rest >> state >> parent;
    std::ifstream args(entry.path() / "cmdline");
    std::string line((std::istreambuf_iterator<char>(args)), std::istreambuf_iterator<char>());
    // The kernel separates the arguments with null bytes; as blanks they can be searched and
    // printed.
    std::replace(line.begin(), line.end(), '\0', ' ');
    parent_of[std::stoi(name)] = parent;
    command_line[std::stoi(name)] = line;
  }
  std::vector<std::string> out;
  for (const auto& [pid, parent] : parent_of) {
    // With this process as 500, its child 510 and grandchild 520, the walk for 520 goes 510, 500
    // and matches. It starts at the parent, so this process does not list itself, and it stops at
    // process 1 or at a parent missing from the table.
    for (int p = parent; p > 1 && parent_of.contains(p); p = parent_of[p]) {
      if (p == ::getpid()) {
        out.push_back(command_line[pid]);
        break;
      }
    }
  }
  return out;
}

TEST(MainWindow, WebProcessesRunInTheSandbox) {
  PageServer server;
  TempFolder data("gui-sandbox");
  server.page("/pos", test_page("await report('ready', true);"));
  ShellApp* app = nullptr;
  std::vector<std::string> processes;
  server.on_report([&](const std::string&, const std::string&) {
    // Taken before exit is called, because the web process goes away with the window.
    processes = descendant_command_lines();  // the page is showing: its web process is running
    app->exit(0);
  });
  const AppConfig config = test_config(server.url("/pos"), {}, {}, data.path());
  EXPECT_EQ(run_shell(config, nullptr, [&](ShellApp& a) { app = &a; }), 0);
  bool sandboxed = false;
  for (const auto& line : processes) {
    // bwrap receives the program it starts as an argument, so its own line names WebKitWebProcess
    // too. Only a line that also begins with bwrap counts; the web process's own line, which
    // starts with its path, proves nothing about the sandbox.
    if (line.find("WebKitWebProcess") == std::string::npos) continue;
    if (line.starts_with("/usr/bin/bwrap ") || line.starts_with("bwrap ")) sandboxed = true;
  }
  EXPECT_TRUE(sandboxed) << "no web process under bwrap among: " << testing::PrintToString(processes);
}

// The start hook with the override texts of a shop's configuration. The window opens on a stand-in
// for the configured POS address (the real one is not on this machine); the development address
// is served by the test on port 3000.
struct HookCase {
  const char* name;
  const char* override_text;
  const char* ends_on;  // path of the page the window shows at the end
};

// GoogleTest uses this to show the parameter in its messages; the case name reads better than the
// raw bytes of three pointers.
void PrintTo(const HookCase& c, std::ostream* out) { *out << c.name; }

class StartHook : public testing::TestWithParam<HookCase> {};

TEST_P(StartHook, NavigatesTheMainWindow) {
  const HookCase& c = GetParam();
  // The port is fixed because the override texts name it. The server is local to the test, so each
  // case frees the port for the next.
  PageServer server(3000);
  TempFolder data("gui-start-hook");
  // Both addresses serve the same page, which reports under its own path: "/pos" reports as "pos".
  // The name of the report thus tells which page ran.
  const std::string page = test_page("await report(location.pathname.slice(1), location.href);");
  server.page("/configured", page);
  server.page("/pos", page);
  ShellApp* app = nullptr;
  // The first report ends the run, whichever page sends it.
  server.on_report([&](const std::string&, const std::string&) { app->exit(0); });
  const AppConfig config = test_config("http://127.0.0.1:3000/configured", {}, {}, data.path());
  EXPECT_EQ(run_shell(config, nullptr,
                      [&](ShellApp& a) {
                        app = &a;
                        open_pos_in_main_window(a, c.override_text);
                      }),
            0);
  const std::string ends_on = c.ends_on;
  // Dropping the slash turns "/pos" into the report name "pos"; the value is the full address,
  // quoted as JSON.
  EXPECT_EQ(server.report(ends_on.substr(1)), "\"http://127.0.0.1:3000" + ends_on + "\"");
  // A report from the configured page does not rule out a navigation that had only begun, so the
  // request log is checked as well.
  if (ends_on == "/configured") {
    for (const auto& target : server.requests()) EXPECT_NE(target, "/pos") << "navigated although it should not";
  }
}

INSTANTIATE_TEST_SUITE_P(Overrides, StartHook,
                         testing::Values(HookCase{"DevelopmentAddress", "http://127.0.0.1:3000/pos", "/pos"},
                                         HookCase{"WrappedInSpaces", "  http://127.0.0.1:3000/pos  ", "/pos"},
                                         HookCase{"Empty", "", "/configured"},
                                         HookCase{"NoScheme", "127.0.0.1:3000/pos", "/configured"}),
                         [](const testing::TestParamInfo<HookCase>& info) { return std::string(info.param.name); });

// The file navigation test's record: every main-frame navigation asked for and every load that
// started, in order.
struct FileDropRun {
  ShellApp* app = nullptr;
  // The address that must be refused; see_request compares each request with it to know when to
  // move on.
  std::string file_url;
  // The page the window goes to after the refusal. Its report ends the run, so a refused
  // navigation does not leave the loop waiting.
  std::string after_url;
  std::vector<std::string> requested;
  std::vector<std::string> started;
};

// An emission hook on decide-policy: sees every request before any handler decides on it. Once
// the file navigation has been decided on (by the shell's handler, in this same emission), the
// window goes on to a last page.
gboolean see_request(GSignalInvocationHint*, guint, const GValue* values, gpointer data) {
  auto* run = static_cast<FileDropRun*>(data);
  // The values are the signal's arguments with the web view first, so the decision is at 1 and its
  // type at 2. TRUE keeps the hook installed, and FALSE would remove it after this one request.
  if (g_value_get_enum(&values[2]) != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return TRUE;
  auto* decision = WEBKIT_NAVIGATION_POLICY_DECISION(g_value_get_object(&values[1]));
  const std::string uri =
      webkit_uri_request_get_uri(webkit_navigation_action_get_request(webkit_navigation_policy_decision_get_navigation_action(decision)));
  run->requested.push_back(uri);
  if (uri == run->file_url) {
    // Navigating right here would start a new request in the middle of this decision. The idle
    // callback runs once the main loop is reached again, when the file request has been dealt
    // with.
    g_idle_add(
        [](gpointer r) -> gboolean {
          auto* run = static_cast<FileDropRun*>(r);
          (void)run->app->window(MAIN_WINDOW_LABEL)->navigate(run->after_url);
          return G_SOURCE_REMOVE;
        },
        run);
  }
  return TRUE;
}

void see_start(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  // At this stage the view already gives the address being loaded, so a file load would be noted
  // even if it failed later.
  if (event == WEBKIT_LOAD_STARTED) static_cast<FileDropRun*>(data)->started.push_back(webkit_web_view_get_uri(view));
}

// The run goes from page to page by reports: "/pos" reports and the file navigation is asked for,
// see_request notices it and sends the window on to "/after", and that page's report ends the
// loop.
TEST(MainWindow, RefusesToNavigateToLocalFiles) {
  // A file dropped on the window, when the page does not take the drop itself, asks the main
  // frame to load the file's file: address, as the navigation here does.
  PageServer server;
  TempFolder data("gui-file-drop");
  const auto dropped = data.path() / "dropped.html";
  // The image is a tell-tale: if the file were ever shown, its request would appear in the
  // server's log. The stream is a temporary, so the file is written and closed by the end of this
  // statement.
  std::ofstream(dropped) << "<img src=\"" << server.url("/dropped-file-loaded") << "\">";
  FileDropRun run;
  run.file_url = "file://" + dropped.string();
  run.after_url = server.url("/after");
  server.page("/pos", test_page("await report('pos', location.href);"));
  server.page("/after", test_page("await report('after', location.href);"));
  server.on_report([&](const std::string& name, const std::string&) {
    if (name == "pos") {
      on_main_thread([&] { (void)run.app->window(MAIN_WINDOW_LABEL)->navigate(run.file_url); });
    } else {
      run.app->exit(0);
    }
  });
  guint decide_policy = 0;
  gulong hook = 0;
  const AppConfig config = test_config(server.url("/pos"), {}, {}, data.path());
  EXPECT_EQ(run_shell(config, nullptr,
                      [&](ShellApp& app) {
                        run.app = &app;
                        // The window exists, its first load not yet asked for.
                        decide_policy = g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW);
                        // A handler connected here would come after the shell's and might never
                        // see the request, since a handler that returns TRUE ends the emission. An
                        // emission hook runs ahead of the handlers, so refused requests are
                        // recorded too.
                        hook = g_signal_add_emission_hook(decide_policy, 0, see_request, &run, nullptr);
                        g_signal_connect(only_web_view(), "load-changed", G_CALLBACK(see_start), &run);
                      }),
            0);
  // The hook belongs to the signal and not to one view, and it points at run on this stack. Left
  // in place, it would fire for the web views of later tests with a dead pointer.
  g_signal_remove_emission_hook(decide_policy, hook);

  // Without this check the test would also pass if the navigation had never been tried.
  EXPECT_NE(std::find(run.requested.begin(), run.requested.end(), run.file_url), run.requested.end())
      << "the file navigation was never asked for";
  for (const auto& uri : run.started) EXPECT_FALSE(uri.starts_with("file:")) << "started loading " << uri;
  ASSERT_FALSE(run.started.empty());
  // The last load started is the page after the refusal, which shows that the window still
  // navigates normally.
  EXPECT_EQ(run.started.back(), run.after_url);
  EXPECT_TRUE(server.report("after").has_value());
  for (const auto& target : server.requests()) EXPECT_NE(target, "/dropped-file-loaded");
}

}  // namespace
}  // namespace zelk
