/*
 * Runs the real shell inside a test and gives the test hands and eyes in its window. A test builds
 * a configuration, serves pages made by test_page, and calls run_shell, which blocks in the event
 * loop until something calls exit or a time limit strikes. While the loop runs, callbacks find the
 * window, press keys in it or count windows; these helpers use GTK and belong on the loop's
 * thread. What the pages posted is read with parse_report.
 */
#include "gui/gui_harness.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

namespace zelk {

AppConfig test_config(const std::string& window_url, const std::vector<std::string>& remote,
                      const std::vector<std::string>& commands, const std::filesystem::path& data_dir) {
  AppConfig config = build_app_config();
  WindowConfig& window = config.windows.at(0);
  window.url = window_url;
  window.data_directory = data_dir.string();
  Capability& capability = config.capabilities.at(0);
  capability.remote.clear();
  // A pattern that does not parse fails the test and is left out, so the run goes on with the
  // valid ones.
  for (const auto& text : remote) {
    auto pattern = UrlPattern::parse(text);
    EXPECT_TRUE(pattern.has_value()) << text;
    if (pattern) capability.remote.push_back(std::move(*pattern));
  }
  capability.command_permissions = {CommandPermission{"test:commands", commands, std::nullopt}};
  return config;
}

int run_shell(const AppConfig& config, CommandHandler handler, std::function<void(ShellApp&)> hook,
              LoadFailedHook load_failed) {
  // Shared by the start hook and the time limit below. It lives on this stack frame, which is
  // sound because the source is gone before the function returns.
  struct Guard {
    ShellApp* app = nullptr;
    guint source = 0;
  } guard;
  auto shell = build_shell(config, std::move(handler), [&](ShellApp& app) {
    guard.app = &app;
    if (hook) hook(app);
  }, std::move(load_failed));
  EXPECT_TRUE(shell.has_value()) << shell.error();
  if (!shell) return -1;
  guard.source = g_timeout_add_seconds(
      60,
      [](gpointer data) -> gboolean {
        auto* g = static_cast<Guard*>(data);
        ADD_FAILURE() << "no page reported within 60 s";
        // Returning G_SOURCE_REMOVE destroys the source, so its id is cleared to keep the code
        // after run() from removing it a second time.
        g->source = 0;
        if (g->app != nullptr) g->app->exit(124);
        return G_SOURCE_REMOVE;
      },
      &guard);
  const int status = (*shell)->run();
  if (guard.source != 0) g_source_remove(guard.source);
  return status;
}

void press_key(GtkWindow* window, guint keyval, guint modifiers) {
  GdkWindow* target = gtk_widget_get_window(GTK_WIDGET(window));
  ASSERT_NE(target, nullptr) << "the window is not realized";
  GdkDisplay* display = gdk_window_get_display(target);
  GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
  // Freeing the event drops a reference to its window, so the event needs one of its own.
  event->key.window = GDK_WINDOW(g_object_ref(target));
  event->key.send_event = TRUE;
  event->key.time = GDK_CURRENT_TIME;
  event->key.keyval = keyval;
  event->key.state = modifiers;
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  // A handler may look at the hardware key instead of keyval, so the first key that produces
  // keyval is filled in when the keymap has one.
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &count) && count > 0) {
    event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
  }
  g_free(keys);
  gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
  // Dispatches at once instead of queueing, so the key's handlers have run when press_key returns.
  gtk_main_do_event(event);
  gdk_event_free(event);
}

namespace {

std::vector<GtkWindow*> shown_toplevels() {
  std::vector<GtkWindow*> shown;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    GtkWindow* window = GTK_WINDOW(item->data);
    if (gtk_widget_get_visible(GTK_WIDGET(window)) && gtk_window_get_window_type(window) == GTK_WINDOW_TOPLEVEL) {
      shown.push_back(window);
    }
  }
  // Frees only the list; the windows belong to GTK.
  g_list_free(toplevels);
  return shown;
}

}  // namespace

int visible_windows() { return static_cast<int>(shown_toplevels().size()); }

GtkWindow* only_window() {
  const auto shown = shown_toplevels();
  EXPECT_EQ(shown.size(), 1u) << "toplevel windows on the screen";
  return shown.empty() ? nullptr : shown.front();
}

WebKitWebView* only_web_view() {
  GtkWindow* window = only_window();
  return window == nullptr ? nullptr : WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(window)));
}

std::string test_page(const std::string& script, const std::string& body) {
  // The body stands before the script, so its elements exist when the script runs.
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>test</title></head><body>" + body +
         "<script>\n"
         "const settle = (p) => p.then((value) => ({ ok: true, value }), (error) => ({ ok: false, error }));\n"
         "const report = (name, value) => fetch('/report/' + name, { method: 'POST', body: JSON.stringify(value) });\n"
         "(async () => {\n" +
         script + "\n})();\n</script></body></html>";
}

json::JsonValue parse_report(const std::string& text) {
  auto value = json::read_tree(text);
  EXPECT_TRUE(value.has_value()) << value.error() << " in " << text;
  return value.value_or(json::JsonValue{});
}

}  // namespace zelk
