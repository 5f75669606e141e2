/*
 * Connects the scripts of one WebKitGTK window to the native commands. The constructor installs
 * the injected scripts and a message handler in the isolated world. A message then passes from
 * on_message to handle, which checks the call, runs built-in commands at once and submits other
 * commands to the command runner. A PendingReply carries the WebKit reply along this path, and
 * answers from the runner reach it through on_main_thread.
 */
#include "lib/shell/linux/script_bridge.h"

#include <functional>
#include <memory>

#include "lib/capability.h"
#include "lib/json_text.h"
#include "lib/shell/linux/bridge_scripts.h"
#include "lib/shell/linux/main_thread.h"

namespace zelk {
namespace {

// The shell's built-in commands and the permission set that allows each.
struct Builtin {
  std::string_view name;
  std::string_view permission_set;
};
constexpr Builtin BUILTINS[] = {
    {"app.name", "core:app:default"},
    {"app.version", "core:app:default"},
    {"app.identifier", "core:app:default"},
    {"window.title", "core:window:default"},
    {"window.inner_size", "core:window:default"},
    {"window.outer_position", "core:window:default"},
    {"window.is_maximized", "core:window:default"},
    {"window.is_focused", "core:window:default"},
    {"window.is_visible", "core:window:default"},
    {"window.scale_factor", "core:window:default"},
    {"window.toggle_maximize", "core:window:default"},
};

std::string_view builtin_set(std::string_view command) {
  for (const auto& b : BUILTINS) {
    if (b.name == command) return b.permission_set;
  }
  return {};
}

// A missing property and one that is not a string both read as empty text, so callers cannot tell
// them apart. The property value and its text are owned here and released before returning.
std::string string_property(JSCValue* object, const char* name) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  std::string out;
  if (value != nullptr && jsc_value_is_string(value)) {
    gchar* text = jsc_value_to_string(value);
    out = text;
    g_free(text);
  }
  if (value != nullptr) g_object_unref(value);
  return out;
}

// One page call waiting for its answer. The answer may come from any thread; it is handed to the
// main thread, which alone touches WebKit objects. The last reference is also let go on the main
// thread, and a call that was never answered is failed then, so the page's Promise always settles.
class PendingReply {
 public:
  // Takes its own references to the reply and the context, because an answer can come long after
  // the signal handler has returned. The destructor gives both back.
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context, std::string command)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))),
        command_(std::move(command)) {}
  ~PendingReply() {
    // Must come before the releases below, since send uses both objects.
    if (!answered_) send(false, quote_json_string("Command " + command_ + " gave no answer"));
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }

  // Main thread.
  void send(bool ok, const std::string& json) {
    answered_ = true;
    const std::string text = ok ? "{\"ok\":true,\"value\":" + json + "}" : "{\"ok\":false,\"error\":" + json + "}";
    // The answer is parsed into a script object in the message's own context. If json is not
    // valid, parsing leaves an exception there; it is cleared and a quoted error text, which does
    // parse, is sent instead, so the relay's test of reply.ok has an object to work on.
    JSCValue* value = jsc_value_new_from_json(context_, text.c_str());
    if (value == nullptr || !jsc_value_is_object(value)) {
      if (value != nullptr) g_object_unref(value);
      jsc_context_clear_exception(context_);
      const std::string bad =
          "{\"ok\":false,\"error\":" + quote_json_string("Command " + command_ + " gave an invalid reply") + "}";
      value = jsc_value_new_from_json(context_, bad.c_str());
    }
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  std::string command_;
  bool answered_ = false;
};

// A shared PendingReply whose last owner, on whichever thread, lets it go on the main thread.
std::shared_ptr<PendingReply> share_on_main_thread(PendingReply* pending) {
  // On the main thread the delete happens at once, so a refused or built-in call frees its reply
  // when handle returns. On another thread it is queued to the main loop.
  return std::shared_ptr<PendingReply>(pending, [](PendingReply* p) { on_main_thread([p] { delete p; }); });
}

}  // namespace

ScriptBridge::ScriptBridge(const AppConfig& config, std::string label, CommandRunner& runner)
    : config_(config), label_(std::move(label)), runner_(runner), manager_(webkit_user_content_manager_new()) {
  // The two null lists set no limit on page addresses, so deciding which page may call is left to
  // the check in handle.
  WebKitUserScript* page = webkit_user_script_new(bridge::PAGE_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  WebKitUserScript* relay = webkit_user_script_new_for_world(
      bridge::RELAY_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      bridge::WORLD_NAME, nullptr, nullptr);
  // The relay goes first, so that it listens before the page can call. Without the global script
  // API pages get no window.__ZELK__ and cannot call at all.
  webkit_user_content_manager_add_script(manager_, relay);
  if (config.global_script_api) webkit_user_content_manager_add_script(manager_, page);
  webkit_user_script_unref(relay);
  webkit_user_script_unref(page);
  // Connected before the handler is registered, so no message can arrive while nothing listens.
  // The part after the double colon limits the signal to messages for HANDLER_NAME.
  handler_id_ = g_signal_connect(manager_, (std::string("script-message-with-reply-received::") + bridge::HANDLER_NAME).c_str(),
                                 G_CALLBACK(on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager_, bridge::HANDLER_NAME,
                                                                         bridge::WORLD_NAME);
}

ScriptBridge::~ScriptBridge() {
  // A web view holds its own reference to the manager and can keep it alive past this point, so
  // the signal must be stopped from calling back into a deleted bridge.
  g_signal_handler_disconnect(manager_, handler_id_);
  g_object_unref(manager_);
}

gboolean ScriptBridge::on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                  gpointer self) {
  auto* bridge = static_cast<ScriptBridge*>(self);
  JSCContext* context = jsc_value_get_context(message);
  if (!jsc_value_is_object(message)) {
    PendingReply(reply, context, "?").send(false, quote_json_string("Malformed command call"));
    return TRUE;
  }
  bridge->handle(string_property(message, "url"), string_property(message, "command"),
                 string_property(message, "args"), reply, context);
  return TRUE;
}

void ScriptBridge::handle(const std::string& page_url, const std::string& command, const std::string& args,
                          WebKitScriptMessageReply* reply, JSCContext* context) {
  // Created before the check so that each path below, including a call the runner drops, ends in
  // an answer.
  auto pending = share_on_main_thread(new PendingReply(reply, context, command));
  const std::string_view set = builtin_set(command);
  if (auto admitted = check_command_call(config_, label_, page_url, command, set); !admitted) {
    pending->send(false, quote_json_string(admitted.error()));
    return;
  }
  if (!set.empty()) {
    pending->send(true, run_builtin(command).value_or("null"));
    return;
  }
  // Program commands run on the command thread; the answer comes back to the main thread.
  auto answer = [pending](bool ok) {
    return [pending, ok](std::string json) { on_main_thread([pending, ok, json = std::move(json)] { pending->send(ok, json); }); };
  };
  // Both callbacks share the one PendingReply. Once the runner has let go of them and no queued
  // answer is left, its destructor sends the failure if nothing was sent.
  runner_.submit(CommandCall{command, args.empty() ? "{}" : args, answer(true), answer(false)});
}

std::optional<std::string> ScriptBridge::run_builtin(const std::string& command) {
  if (command == "app.name") return quote_json_string(config_.product_name);
  if (command == "app.version") return quote_json_string(config_.version);
  if (command == "app.identifier") return quote_json_string(config_.identifier);
  // The app commands above need no window. Until one is attached, window commands yield nullopt,
  // which handle sends as a successful null.
  if (window_ == nullptr) return std::nullopt;
  GtkWidget* widget = GTK_WIDGET(window_);
  if (command == "window.title") {
    const gchar* title = gtk_window_get_title(window_);
    // GTK gives null for a window without a title, and building a string view from null would be
    // undefined.
    return quote_json_string(title ? title : "");
  }
  if (command == "window.inner_size") {
    // The web view's size in logical pixels.
    return "{\"width\":" + std::to_string(gtk_widget_get_allocated_width(GTK_WIDGET(view_))) +
           ",\"height\":" + std::to_string(gtk_widget_get_allocated_height(GTK_WIDGET(view_))) + "}";
  }
  if (command == "window.outer_position") {
    gint x = 0, y = 0;
    gtk_window_get_position(window_, &x, &y);
    return "{\"x\":" + std::to_string(x) + ",\"y\":" + std::to_string(y) + "}";
  }
  if (command == "window.is_maximized") return gtk_window_is_maximized(window_) ? "true" : "false";
  if (command == "window.is_focused") return gtk_window_is_active(window_) ? "true" : "false";
  if (command == "window.is_visible") return gtk_widget_get_visible(widget) ? "true" : "false";
  if (command == "window.scale_factor") return std::to_string(gtk_widget_get_scale_factor(widget));
  if (command == "window.toggle_maximize") {
    if (gtk_window_is_maximized(window_)) {
      gtk_window_unmaximize(window_);
    } else {
      gtk_window_maximize(window_);
    }
    return "null";
  }
  return std::nullopt;
}

}  // namespace zelk
