#include "desktop/shell/linux/script_bridge.h"

#include <memory>

#include "json/writer.h"
#include "resources/embedded_files.h"
#include "desktop/shell/linux/bridge_scripts.h"
#include "desktop/shell/linux/main_thread.h"
#include "desktop/shell/linux/script_values.h"

namespace zelk {

ScriptBridge::ScriptBridge(const AppConfig& config, std::string label, CommandRunner& runner)
    : calls_(config, std::move(label), runner, on_main_thread), manager_(webkit_user_content_manager_new()) {
  WebKitUserScript* page =
      webkit_user_script_new(std::string(embedded_bridge_page_api_script()).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  WebKitUserScript* relay = webkit_user_script_new_for_world(
      std::string(embedded_bridge_relay_webkit_script()).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, bridge::WORLD_NAME, nullptr, nullptr);
  // The relay goes first, so that it listens before the page can call. Without the global script
  // API pages get no window.__ZELK__ and cannot call at all.
  webkit_user_content_manager_add_script(manager_, relay);
  if (config.global_script_api) webkit_user_content_manager_add_script(manager_, page);
  webkit_user_script_unref(relay);
  webkit_user_script_unref(page);
  handler_id_ = g_signal_connect(manager_, (std::string("script-message-with-reply-received::") + bridge::HANDLER_NAME).c_str(),
                                 G_CALLBACK(on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager_, bridge::HANDLER_NAME,
                                                                         bridge::WORLD_NAME);
}

ScriptBridge::~ScriptBridge() {
  g_signal_handler_disconnect(manager_, handler_id_);
  g_object_unref(manager_);
}

gboolean ScriptBridge::on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                  gpointer self) {
  auto* bridge = static_cast<ScriptBridge*>(self);
  JSCContext* context = jsc_value_get_context(message);
  if (!jsc_value_is_object(message)) {
    return_string(reply, context, answer_json("?", false, json::quote("Malformed command call")));
    return TRUE;
  }
  const std::string command = string_property(message, "command");
  // The reply and its context are held until the answer comes; the shared bridge lets them go on
  // the main thread.
  webkit_script_message_reply_ref(reply);
  g_object_ref(context);
  struct Held {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    ~Held() {
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    }
  };
  std::shared_ptr<Held> held(new Held{reply, context});
  auto answer = [held, command](bool ok, const std::string& payload) {
    return_string(held->reply, held->context, answer_json(command, ok, payload));
  };
  std::string url = string_property(message, "url");
  std::string args = string_property(message, "args");
  // Only the built-in window commands need to know the calling view; the others do not wait.
  if (!is_window_command(command)) {
    bridge->calls_.handle_from(nullptr, url, command, args, std::move(answer));
    return TRUE;
  }
  bridge->views_.find(string_property(message, "view"),
                      [bridge, url = std::move(url), command, args = std::move(args),
                       answer = std::move(answer)](BuiltinWindow* window) mutable {
                        bridge->calls_.handle_from(window, url, command, args, std::move(answer));
                      });
  return TRUE;
}

}  // namespace zelk
