// The window shell on GTK 3 + WebKitGTK 4.1: the windows of the configuration, each with a web
// view, its script bridge and its web context; the pop-ups their pages open; the start hook; failed
// page loads; the window keys; the event loop.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <list>
#include <map>
#include <memory>
#include <string>

#include "label_agent/routes/reply.h"
#include "resources/embedded_files.h"
#include "desktop/commands/native_commands.h"
#include "desktop/shell/colour.h"
#include "desktop/shell/linux/agent_relay_bridge.h"
#include "desktop/shell/linux/main_thread.h"
#include "desktop/shell/linux/popup_window.h"
#include "desktop/shell/linux/script_bridge.h"
#include "desktop/shell/linux/system_open.h"
#include "desktop/shell/linux/web_context.h"
#include "desktop/shell/popup_rules.h"
#include "desktop/shell/shell.h"
#include "desktop/web/url.h"
#include "support/log.h"

namespace zelk {
namespace {

// The embedded 32 x 32 RGBA window icon, or nullptr when it cannot be decoded.
GdkPixbuf* load_window_icon() {
  const std::string_view png = embedded_window_icon_png();
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) return nullptr;
  GdkPixbuf* icon = nullptr;
  const bool decoded =
      gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr);
  if (decoded && gdk_pixbuf_loader_get_pixbuf(loader) != nullptr) {
    icon = GDK_PIXBUF(g_object_ref(gdk_pixbuf_loader_get_pixbuf(loader)));
  } else if (!decoded) {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return icon;
}

class GtkShell;

// What the new-window handlers of a web view know: the shell, and the label of the configured
// window the view belongs to (its own view, or one of its pop-ups').
struct WindowOpener {
  GtkShell* shell;
  std::string label;
};

// A request's address as text ("" when it has none).
std::string request_uri(WebKitNavigationAction* action) {
  const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  return uri != nullptr ? uri : "";
}

// Whether the request carries a body: a form sent with method=post (WebKit gives no method for GET).
bool request_carries_body(WebKitNavigationAction* action) {
  const gchar* method = webkit_uri_request_get_http_method(webkit_navigation_action_get_request(action));
  return method != nullptr && g_strcmp0(method, "GET") != 0 && g_strcmp0(method, "HEAD") != 0;
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer opener);
GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer opener);

// Keyboard zoom (Ctrl and +, - or 0), only for windows that enable it.
gboolean on_zoom_key(GtkWidget*, GdkEventKey* event, gpointer view_pointer) {
  auto* view = WEBKIT_WEB_VIEW(view_pointer);
  if ((event->state & GDK_CONTROL_MASK) == 0) return FALSE;
  const double level = webkit_web_view_get_zoom_level(view);
  switch (event->keyval) {
    case GDK_KEY_plus: case GDK_KEY_equal: case GDK_KEY_KP_Add:
      webkit_web_view_set_zoom_level(view, level * 1.1);
      return TRUE;
    case GDK_KEY_minus: case GDK_KEY_KP_Subtract:
      webkit_web_view_set_zoom_level(view, level / 1.1);
      return TRUE;
    case GDK_KEY_0: case GDK_KEY_KP_0:
      webkit_web_view_set_zoom_level(view, 1.0);
      return TRUE;
    default:
      return FALSE;
  }
}

// What a key pressed in a window does, whatever the page makes of it: F5 and Ctrl+R reload the
// page, F11 switches full screen on and off.
enum class WindowKey { none, reload, toggle_fullscreen };

WindowKey window_key(const GdkEventKey& event) {
  const guint modifiers = event.state & gtk_accelerator_get_default_mod_mask();
  if (event.keyval == GDK_KEY_F5 && modifiers == 0) return WindowKey::reload;
  if (gdk_keyval_to_lower(event.keyval) == GDK_KEY_r && modifiers == GDK_CONTROL_MASK) return WindowKey::reload;
  if (event.keyval == GDK_KEY_F11 && modifiers == 0) return WindowKey::toggle_fullscreen;
  return WindowKey::none;
}

// Whether a failed main-frame load is a real failure. A load that another navigation replaced
// (cancelled), that a policy decision stopped (a download, a refused address, a navigation
// replaced by another) or that a plug-in took over did not fail: the page simply moved on.
bool is_load_failure(const GError* error) {
  if (error == nullptr) return false;
  if (error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_CANCELLED) return false;
  return error->domain != WEBKIT_POLICY_ERROR && error->domain != WEBKIT_PLUGIN_ERROR;
}

// A message made into one short line: white space runs become one space, and a long text is cut
// (at a character boundary) with an ellipsis.
std::string one_short_line(const char* message) {
  constexpr std::size_t MAX_BYTES = 200;
  std::string line;
  bool space = false;
  for (const char* p = message != nullptr ? message : ""; *p != '\0'; ++p) {
    const bool white = *p == ' ' || *p == '\t' || *p == '\n' || *p == '\r';
    if (white) {
      space = !line.empty();
      continue;
    }
    if (space) line += ' ';
    space = false;
    line += *p;
  }
  if (line.size() <= MAX_BYTES) return line;
  std::size_t cut = MAX_BYTES;
  while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
  return line.substr(0, cut) + "\u2026";
}

// The reason of a load refused for the server's certificate.
std::string tls_failure_reason(GTlsCertificateFlags flags) {
  struct Flag {
    GTlsCertificateFlags flag;
    const char* text;
  };
  static constexpr Flag FLAGS[] = {
      {G_TLS_CERTIFICATE_UNKNOWN_CA, "issued by an unknown authority"},
      {G_TLS_CERTIFICATE_BAD_IDENTITY, "issued for another host"},
      {G_TLS_CERTIFICATE_NOT_ACTIVATED, "not valid yet"},
      {G_TLS_CERTIFICATE_EXPIRED, "expired"},
      {G_TLS_CERTIFICATE_REVOKED, "revoked"},
      {G_TLS_CERTIFICATE_INSECURE, "insecure"},
  };
  std::string reason;
  for (const auto& f : FLAGS) {
    if ((flags & f.flag) == 0) continue;
    reason += reason.empty() ? "" : ", ";
    reason += f.text;
  }
  return "The server's TLS certificate is not accepted" + (reason.empty() ? std::string() : ": " + reason);
}

class GtkShellWindow final : public ShellWindow {
 public:
  GtkShellWindow(GtkShell& shell, const AppConfig& config, const WindowConfig& settings, CommandRunner& runner,
                 GdkPixbuf* icon);
  ~GtkShellWindow() override { g_object_unref(context_); }

  std::expected<void, std::string> navigate(const std::string& url) override {
    navigated_ = true;
    webkit_web_view_load_uri(view_, url.c_str());
    return {};
  }
  GtkWidget* widget() const { return window_; }
  ScriptBridge& bridge() { return bridge_; }

 private:
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer self);
  static gboolean on_load_failed_with_tls_errors(WebKitWebView*, gchar* uri, GTlsCertificate*,
                                                 GTlsCertificateFlags flags, gpointer self);
  static gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer self);
  // Hands a failure to the load-failed hook; true when the hook sent the window elsewhere (then
  // the web view's own error page is not shown).
  bool report_load_failure(const std::string& uri, const std::string& reason);

  GtkShell& shell_;
  std::string label_;
  WindowOpener opener_;
  ScriptBridge bridge_;
  std::unique_ptr<AgentRelayBridge> agent_relay_;
  WebKitWebContext* context_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool maximizable_ = true;
  bool minimizable_ = true;
  bool navigated_ = false;          // navigate() was called (while a failure is being reported)
  std::string tls_failure_uri_;     // a TLS failure already reported, which WebKit reports again
};

class GtkShell final : public Shell, public ShellApp {
 public:
  GtkShell(AppConfig config, std::unique_ptr<CommandRunner> runner, StartHook start_hook, LoadFailedHook load_failed)
      : config_(std::move(config)), runner_(std::move(runner)), start_hook_(std::move(start_hook)),
        load_failed_(std::move(load_failed)), icon_(load_window_icon()) {}
  ~GtkShell() override {
    if (icon_ != nullptr) g_object_unref(icon_);
  }

  int run() override {
    // The configured windows are created once the loop runs; then the start hook runs once.
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer self) -> gboolean {
          static_cast<GtkShell*>(self)->start();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    gtk_main();
    // Asked to exit with windows still open: close them now, the loop is over.
    ending_ = true;
    popups_.clear();
    while (!windows_.empty()) gtk_widget_destroy(windows_.begin()->second->widget());
    return status_;
  }

  ShellWindow* window(std::string_view label) override {
    const auto found = windows_.find(std::string(label));
    return found == windows_.end() ? nullptr : found->second.get();
  }

  void exit(int status) override {
    on_main_thread([this, status] {
      status_ = status;
      if (gtk_main_level() > 0) gtk_main_quit();
    });
  }

  // A window's main-frame load failed (main thread).
  void load_failed(const std::string& label, const std::string& url, const std::string& reason) {
    if (load_failed_) load_failed_(*this, label, url, reason);
  }

  // A window is gone (closed by the user, or at the end of run). Its pop-ups go with it: they
  // share its script bridge.
  void window_destroyed(const std::string& label) {
    popups_.remove_if([&label](const Popup& popup) { return popup.opener.label == label; });
    windows_.erase(label);
    if (windows_.empty() && !ending_ && gtk_main_level() > 0) gtk_main_quit();
  }

  // Decides a page's request for a new window at target from the page in view (a page of the
  // window labelled label, or of one of its pop-ups). Hands an address for the system to it.
  // Gives whether a program window may open.
  bool new_window_allowed(const std::string& label, WebKitWebView* view, const std::string& target, bool carries_body) {
    const gchar* opener_uri = webkit_web_view_get_uri(view);
    switch (route_popup(config_, label, opener_uri != nullptr ? opener_uri : "", target, carries_body)) {
      case PopupRoute::program_window:
        log_info("window " + label + ": pop-up for " + address_for_log(target) +
                 (popups_.size() < MAX_POPUP_WINDOWS ? " opened" : " refused: too many pop-ups"));
        return popups_.size() < MAX_POPUP_WINDOWS;
      case PopupRoute::system_browser:
      case PopupRoute::system_handler:
        open_in_system(target);
        return false;
      case PopupRoute::nothing:
        log_warning("window " + label + ": new window for " + address_for_log(target) + " refused");
        return false;
    }
    return false;
  }

  // Opens the pop-up a page asked for, when it may open; gives its web view, or nullptr.
  GtkWidget* open_popup(const std::string& label, WebKitWebView* view, const std::string& target, bool carries_body) {
    if (!new_window_allowed(label, view, target, carries_body)) return nullptr;
    // Related to its opener: the same web process and web data (the cashier stays signed in), the
    // opener's script bridge, and window.opener.
    auto* popup_view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_related_view(view));
    Popup& popup = popups_.emplace_back(Popup{WindowOpener{this, label}, nullptr});
    g_signal_connect(popup_view, "decide-policy", G_CALLBACK(on_decide_policy), &popup.opener);
    g_signal_connect(popup_view, "create", G_CALLBACK(on_create), &popup.opener);
    popup.window = std::make_unique<PopupWindow>(popup_view, icon_, [this, popup_view] {
      popups_.remove_if([popup_view](const Popup& p) { return p.window->view() == popup_view; });
    });
    // It shares the bridge of its configured window, whose built-in window commands act on the
    // calling view's window.
    if (const auto opener = windows_.find(label); opener != windows_.end()) {
      opener->second->bridge().add_view(popup.window->window(), popup_view);
    }
    return GTK_WIDGET(popup_view);
  }

 private:
  void start() {
    for (const auto& settings : config_.windows) {
      if (!settings.create) continue;
      windows_.emplace(settings.label, std::make_unique<GtkShellWindow>(*this, config_, settings, *runner_, icon_));
    }
    if (start_hook_) start_hook_(*this);
  }

  AppConfig config_;
  std::unique_ptr<CommandRunner> runner_;
  StartHook start_hook_;
  LoadFailedHook load_failed_;
  GdkPixbuf* icon_;
  std::map<std::string, std::unique_ptr<GtkShellWindow>> windows_;
  // The pop-ups open now, each with the opener its handlers see (a list: the addresses stay put).
  struct Popup {
    WindowOpener opener;
    std::unique_ptr<PopupWindow> window;
  };
  std::list<Popup> popups_;
  int status_ = 0;
  bool ending_ = false;
};

// New windows (window.open, links and forms with a target) are decided by the pop-up rules. A
// file dropped on the view, when the page does not take the drop itself, would navigate to its
// file: address; no page of the program lives there, so such navigations are refused. Everything
// else is left to the later handlers and WebKit's own decision.
gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer opener_pointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    auto* opener = static_cast<WindowOpener*>(opener_pointer);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    // Allowed, WebKit goes on to ask for the new view ("create"), which decides once more.
    if (opener->shell->new_window_allowed(opener->label, view, request_uri(action), request_carries_body(action))) {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const auto url = parse_url(request_uri(action));
    if (url && url->scheme == "file") {
      log_warning("window: a navigation to a file: address was refused");
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

// A page asks for a new view (window.open, or a target link or form allowed above).
GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer opener_pointer) {
  auto* opener = static_cast<WindowOpener*>(opener_pointer);
  return opener->shell->open_popup(opener->label, view, request_uri(action), request_carries_body(action));
}

GtkShellWindow::GtkShellWindow(GtkShell& shell, const AppConfig& config, const WindowConfig& settings,
                               CommandRunner& runner, GdkPixbuf* icon)
    : shell_(shell),
      label_(settings.label),
      opener_{&shell, settings.label},
      bridge_(config, settings.label, runner),
      context_(make_web_context(config, settings)),
      maximizable_(settings.maximizable),
      minimizable_(settings.minimizable) {
  WebKitSettings* web_settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(web_settings, !settings.javascript_disabled);
  webkit_settings_set_enable_developer_extras(web_settings, settings.devtools.value_or(false));
  if (settings.user_agent) webkit_settings_set_user_agent(web_settings, settings.user_agent->c_str());
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                       bridge_.content_manager(), "settings", web_settings, nullptr));
  // The engine blocks an https page's requests to the agent's plain-http address as mixed
  // content; the relay sends them for the page, as a browser that trusts loopback would.
  agent_relay_ = std::make_unique<AgentRelayBridge>(bridge_.content_manager(), LABEL_AGENT_PORT,
                                                    webkit_settings_get_user_agent(web_settings));
  g_object_unref(web_settings);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), &opener_);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), &opener_);
  g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);
  g_signal_connect(view_, "load-failed-with-tls-errors", G_CALLBACK(on_load_failed_with_tls_errors), this);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(window_);
  bridge_.add_view(window, view_);
  gtk_window_set_title(window, settings.title.c_str());
  if (icon != nullptr) gtk_window_set_icon(window, icon);
  gtk_window_set_default_size(window, static_cast<gint>(settings.width), static_cast<gint>(settings.height));
  if (settings.min_width || settings.min_height || settings.max_width || settings.max_height) {
    GdkGeometry geometry{};
    int hints = 0;
    if (settings.min_width || settings.min_height) {
      geometry.min_width = static_cast<gint>(settings.min_width.value_or(1));
      geometry.min_height = static_cast<gint>(settings.min_height.value_or(1));
      hints |= GDK_HINT_MIN_SIZE;
    }
    if (settings.max_width || settings.max_height) {
      geometry.max_width = static_cast<gint>(settings.max_width.value_or(G_MAXSHORT));
      geometry.max_height = static_cast<gint>(settings.max_height.value_or(G_MAXSHORT));
      hints |= GDK_HINT_MAX_SIZE;
    }
    gtk_window_set_geometry_hints(window, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
  }
  if (settings.x && settings.y) {
    gtk_window_move(window, static_cast<gint>(*settings.x), static_cast<gint>(*settings.y));
  } else if (settings.center) {
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  }
  gtk_window_set_resizable(window, settings.resizable);
  gtk_window_set_deletable(window, settings.closable);
  gtk_window_set_decorated(window, settings.decorations);
  gtk_window_set_keep_above(window, settings.always_on_top);
  gtk_window_set_keep_below(window, settings.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(window, settings.skip_taskbar);
  gtk_window_set_focus_on_map(window, settings.focus);
  gtk_window_set_accept_focus(window, settings.focusable);
  if (settings.theme) {
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", *settings.theme == "dark", nullptr);
  }
  if (settings.transparent) {
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window_))) {
      gtk_widget_set_visual(window_, visual);
    }
    gtk_widget_set_app_paintable(window_, TRUE);
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
  } else if (settings.background_color) {
    const Rgba rgba = parse_colour(*settings.background_color);
    const GdkRGBA colour{rgba.red / 255.0, rgba.green / 255.0, rgba.blue / 255.0, rgba.alpha / 255.0};
    webkit_web_view_set_background_color(view_, &colour);
  }
  if (!maximizable_ || !minimizable_) {
    // Window-manager functions exist only once the window is realized.
    g_signal_connect_after(window_, "realize", G_CALLBACK(+[](GtkWidget* widget, gpointer self) {
                             auto* w = static_cast<GtkShellWindow*>(self);
                             int functions = GDK_FUNC_ALL;  // with ALL set, the other bits are taken away
                             if (!w->maximizable_) functions |= GDK_FUNC_MAXIMIZE;
                             if (!w->minimizable_) functions |= GDK_FUNC_MINIMIZE;
                             gdk_window_set_functions(gtk_widget_get_window(widget),
                                                      static_cast<GdkWMFunction>(functions));
                           }),
                           this);
  }
  // The window sees a key before the page does, so a page cannot take the reload and full-screen
  // keys away.
  g_signal_connect(window_, "key-press-event", G_CALLBACK(on_key), this);
  if (settings.zoom_hotkeys_enabled) g_signal_connect(window_, "key-press-event", G_CALLBACK(on_zoom_key), view_);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);

  webkit_web_view_load_uri(view_, settings.url.c_str());
  if (settings.maximized) gtk_window_maximize(window);
  if (settings.fullscreen) gtk_window_fullscreen(window);
  if (settings.visible) {
    gtk_widget_show_all(window_);
  } else {
    gtk_widget_show(GTK_WIDGET(view_));
  }
}

void GtkShellWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* window = static_cast<GtkShellWindow*>(self);
  window->shell_.window_destroyed(window->label_);  // deletes the window object
}

bool GtkShellWindow::report_load_failure(const std::string& uri, const std::string& reason) {
  navigated_ = false;
  shell_.load_failed(label_, uri, reason);
  return navigated_;
}

gboolean GtkShellWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer self) {
  auto* window = static_cast<GtkShellWindow*>(self);
  const std::string failed = uri != nullptr ? uri : "";
  if (!window->tls_failure_uri_.empty() && window->tls_failure_uri_ == failed) {
    window->tls_failure_uri_.clear();  // reported already, with the certificate's reason
    return FALSE;
  }
  if (!is_load_failure(error)) return FALSE;
  return window->report_load_failure(failed, one_short_line(error->message)) ? TRUE : FALSE;
}

gboolean GtkShellWindow::on_load_failed_with_tls_errors(WebKitWebView*, gchar* uri, GTlsCertificate*,
                                                        GTlsCertificateFlags flags, gpointer self) {
  auto* window = static_cast<GtkShellWindow*>(self);
  const std::string failed = uri != nullptr ? uri : "";
  if (window->report_load_failure(failed, tls_failure_reason(flags))) return TRUE;
  // Not taken: WebKit goes on to report the same load as failed, and shows its error page.
  window->tls_failure_uri_ = failed;
  return FALSE;
}

gboolean GtkShellWindow::on_key(GtkWidget*, GdkEventKey* event, gpointer self) {
  auto* window = static_cast<GtkShellWindow*>(self);
  switch (window_key(*event)) {
    case WindowKey::reload:
      webkit_web_view_reload(window->view_);
      return TRUE;
    case WindowKey::toggle_fullscreen: {
      // The window system holds the state: a key only reaches a window that is shown.
      GdkWindow* shown = gtk_widget_get_window(window->window_);
      if (shown != nullptr && (gdk_window_get_state(shown) & GDK_WINDOW_STATE_FULLSCREEN) != 0) {
        gtk_window_unfullscreen(GTK_WINDOW(window->window_));
      } else {
        gtk_window_fullscreen(GTK_WINDOW(window->window_));
      }
      return TRUE;
    }
    case WindowKey::none:
      return FALSE;
  }
  return FALSE;
}

}  // namespace

std::expected<std::unique_ptr<Shell>, std::string> build_shell(const AppConfig& config, CommandHandler handler,
                                                               StartHook start_hook, LoadFailedHook load_failed) {
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string("cannot open display"));
  auto runner = CommandRunner::start(std::move(handler), plan_native_command);
  if (!runner) return std::unexpected(runner.error());
  return std::make_unique<GtkShell>(config, std::move(*runner), std::move(start_hook), std::move(load_failed));
}

}  // namespace zelk
