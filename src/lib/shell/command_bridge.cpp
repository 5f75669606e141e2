/*
 * Takes a command call from a page, decides whether it may run and sees that it is answered.
 * handle first checks the call against the configuration and the page address, then either answers
 * a built-in command at once or submits the call to the command runner. A submitted call is held
 * by a shared PendingAnswer, whose replies and destruction are both posted to the main thread.
 * answer_json stands beside this and wraps a finished payload in a JSON reply text.
 */
#include "lib/shell/command_bridge.h"

#include <charconv>

#include "lib/config/capability.h"
#include "lib/json_text.h"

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

// An empty result means the command is not built in. handle chooses between its two paths by that,
// so an entry in the table needs a permission set that is not empty.
std::string_view builtin_set(std::string_view command) {
  for (const auto& b : BUILTINS) {
    if (b.name == command) return b.permission_set;
  }
  return {};
}

std::string json_number(double value) {
  // In fixed notation the largest double has 309 digits before the point and the smallest takes
  // fewer than 330 characters, so 400 is enough for any finite value.
  char text[400];
  const auto written = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
  return std::string(text, written.ptr);
}

std::string json_bool(bool value) { return value ? "true" : "false"; }

// One program call waiting for its answer. The answer may come from any thread; it is handed to
// the main thread. The last reference is also let go on the main thread, and a call that was
// never answered is failed then, so the page's Promise always settles.
class PendingAnswer {
 public:
  PendingAnswer(std::string command, CommandBridge::Reply reply)
      : command_(std::move(command)), reply_(std::move(reply)) {}
  ~PendingAnswer() {
    if (!answered_) send(false, quote_json_string("Command " + command_ + " gave no answer"));
  }
  PendingAnswer(const PendingAnswer&) = delete;
  PendingAnswer& operator=(const PendingAnswer&) = delete;

  // Main thread.
  void send(bool ok, const std::string& payload_json) {
    // The success and failure callbacks share this object, so the first answer counts and later
    // ones are dropped.
    if (answered_) return;
    answered_ = true;
    reply_(ok, payload_json);
  }

 private:
  std::string command_;
  CommandBridge::Reply reply_;
  bool answered_ = false;
};

}  // namespace

std::string answer_json(std::string_view command, bool ok, std::string_view payload_json, std::string_view id_json) {
  std::string payload(payload_json);
  // The payload is pasted in as raw text, so one that does not parse would break the whole reply;
  // it is swapped for an error even when ok was true. Id 7 with payload null gives
  // {"id":7,"ok":true,"value":null}.
  if (!parse_json_text(payload)) {
    ok = false;
    payload = quote_json_string("Command " + std::string(command) + " gave an invalid reply");
  }
  std::string out = "{";
  if (!id_json.empty()) out += "\"id\":" + std::string(id_json) + ",";
  out += ok ? "\"ok\":true,\"value\":" : "\"ok\":false,\"error\":";
  out += payload;
  out += "}";
  return out;
}

void CommandBridge::handle(std::string_view page_url, const std::string& command, const std::string& args_json,
                           Reply reply) {
  const std::string_view set = builtin_set(command);
  if (auto admitted = check_command_call(config_, label_, page_url, command, set); !admitted) {
    reply(false, quote_json_string(admitted.error()));
    return;
  }
  if (!set.empty()) {
    reply(true, run_builtin(command).value_or("null"));
    return;
  }
  // Program commands run on the command thread; the answer comes back to the main thread.
  const PostToMain post = post_to_main_;
  // The deleter posts the delete, so the destructor, which may still reply, runs on the main
  // thread. post is captured by copy, so the callbacks do not refer to this bridge.
  std::shared_ptr<PendingAnswer> pending(new PendingAnswer(command, std::move(reply)),
                                         [post](PendingAnswer* p) { post([p] { delete p; }); });
  auto answer = [pending, post](bool ok) {
    // The posted job holds its own reference, so the object cannot be deleted before its answer is
    // sent.
    return [pending, post, ok](std::string json) { post([pending, ok, json = std::move(json)] { pending->send(ok, json); }); };
  };
  runner_.submit(CommandCall{command, args_json.empty() ? "{}" : args_json, answer(true), answer(false)});
}

std::optional<std::string> CommandBridge::run_builtin(const std::string& command) {
  if (command == "app.name") return quote_json_string(config_.product_name);
  if (command == "app.version") return quote_json_string(config_.version);
  if (command == "app.identifier") return quote_json_string(config_.identifier);
  // The commands above need no window; those below yield nullopt until one is attached, and handle
  // answers that with null.
  if (window_ == nullptr) return std::nullopt;
  if (command == "window.title") return quote_json_string(window_->title());
  if (command == "window.inner_size") {
    const auto [width, height] = window_->inner_size();
    return "{\"width\":" + std::to_string(width) + ",\"height\":" + std::to_string(height) + "}";
  }
  if (command == "window.outer_position") {
    const auto [x, y] = window_->outer_position();
    return "{\"x\":" + std::to_string(x) + ",\"y\":" + std::to_string(y) + "}";
  }
  if (command == "window.is_maximized") return json_bool(window_->is_maximized());
  if (command == "window.is_focused") return json_bool(window_->is_focused());
  if (command == "window.is_visible") return json_bool(window_->is_visible());
  if (command == "window.scale_factor") return json_number(window_->scale_factor());
  if (command == "window.toggle_maximize") {
    window_->toggle_maximize();
    return "null";
  }
  return std::nullopt;
}

}  // namespace zelk
