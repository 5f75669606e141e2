// The window shell on GTK 3 + WebKitGTK 4.1.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <map>
#include <memory>

#include "lib/shell/shell.h"
#include "support/process.h"

namespace zelk {
namespace {

class GtkShellWindow final : public ShellWindow {
 public:
  GtkShellWindow(GtkWidget* window, WebKitWebView* view) : window_(window), view_(view) {}
  // Only starts the load and returns at once, so the success value says nothing about whether the
  // page loads.
  std::expected<void, std::string> navigate(const std::string& url) override {
    webkit_web_view_load_uri(view_, url.c_str());
    return {};
  }
  GtkWidget* widget() const { return window_; }

 private:
  GtkWidget* window_;
  WebKitWebView* view_;
};

// One object serves both interfaces: run() drives the loop for the program, while the start hook
// receives the same object as a ShellApp and can look windows up by label.
class GtkShell final : public Shell, public ShellApp {
 public:
  GtkShell(AppConfig config, CommandHandler handler, StartHook start_hook)
      : config_(std::move(config)), handler_(std::move(handler)), start_hook_(std::move(start_hook)) {}

  int run() override {
    // Windows are created once the loop runs, then the start hook runs once.
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer self) -> gboolean {
          static_cast<GtkShell*>(self)->start();
          // Removes the idle source after its first call; keeping it would create the windows
          // again on each idle pass.
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    // Blocks until the last window's destroy handler quits the loop. The idle source and those
    // handlers hold a plain pointer to this shell, so it must outlive the loop.
    gtk_main();
    return 0;
  }

  ShellWindow* window(std::string_view label) override {
    const auto found = windows_.find(std::string(label));
    return found == windows_.end() ? nullptr : found->second.get();
  }

 private:
  void start() {
    // Windows come before the hook, so the hook can already find them. An entry with create off is
    // skipped, and window() gives nullptr for its label.
    for (const auto& config : config_.windows) {
      if (config.create) create_window(config);
    }
    if (start_hook_) start_hook_(*this);
  }

  void create_window(const WindowConfig& config) {
    WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
    gtk_window_set_resizable(GTK_WINDOW(window), config.resizable);
    gtk_window_set_decorated(GTK_WINDOW(window), config.decorations);
    gtk_window_set_deletable(GTK_WINDOW(window), config.closable);
    gtk_window_set_keep_above(GTK_WINDOW(window), config.always_on_top);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), config.skip_taskbar);
    gtk_window_set_accept_focus(GTK_WINDOW(window), config.focus);
    if (config.center) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    // With two windows open, closing one takes the count from 2 to 1 and the loop goes on; closing
    // the other reaches 0 and ends run().
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                       auto* shell = static_cast<GtkShell*>(self);
                       if (--shell->open_windows_ == 0) gtk_main_quit();
                     }),
                     this);
    // Hidden windows count too, so one that is never shown still keeps the loop running.
    ++open_windows_;
    webkit_web_view_load_uri(view, config.url.c_str());
    if (config.maximized) gtk_window_maximize(GTK_WINDOW(window));
    if (config.fullscreen) gtk_window_fullscreen(GTK_WINDOW(window));
    // Shows the web view along with its window; showing the window alone would leave the view
    // hidden.
    if (config.visible) gtk_widget_show_all(window);
    windows_.emplace(config.label, std::make_unique<GtkShellWindow>(window, view));
  }

  AppConfig config_;
  CommandHandler handler_;
  StartHook start_hook_;
  std::map<std::string, std::unique_ptr<GtkShellWindow>> windows_;
  int open_windows_ = 0;
};

}  // namespace

std::expected<std::unique_ptr<Shell>, std::string> build_shell(const AppConfig& config, CommandHandler handler,
                                                               StartHook start_hook) {
  // Must succeed before any widget is made. Unlike gtk_init, it reports a missing display instead
  // of ending the process.
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string("cannot open display"));
  return std::make_unique<GtkShell>(config, std::move(handler), std::move(start_hook));
}

}  // namespace zelk
