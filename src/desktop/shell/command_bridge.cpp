#include "desktop/shell/command_bridge.h"

#include "json/tree.h"
#include "json/writer.h"
#include "desktop/config/capability.h"
#include "support/log.h"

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

// A pair of numbers as a JSON object, e.g. {"width":800,"height":600}.
std::string json_pair(std::string_view first, long first_value, std::string_view second, long second_value) {
  json::JsonWriter out;
  out.begin_object();
  out.key(first);
  out.signed_integer(first_value);
  out.key(second);
  out.signed_integer(second_value);
  out.end_object();
  return *out.finish();
}

std::string json_bool(bool value) {
  json::JsonWriter out;
  out.boolean(value);
  return *out.finish();
}

// A number that is not finite has no JSON form: the empty text, which answer_json turns into the
// command's invalid-reply error.
std::string json_number(double value) {
  json::JsonWriter out;
  out.number(value);
  return out.finish().value_or("");
}

// One program call waiting for its answer. The answer may come from any thread; it is handed to
// the main thread. The last reference is also let go on the main thread, and a call that was
// never answered is failed then, so the page's Promise always settles.
class PendingAnswer {
 public:
  PendingAnswer(std::string command, CommandBridge::Reply reply)
      : command_(std::move(command)), reply_(std::move(reply)) {}
  ~PendingAnswer() {
    if (!answered_) send(false, json::quote("Command " + command_ + " gave no answer"));
  }
  PendingAnswer(const PendingAnswer&) = delete;
  PendingAnswer& operator=(const PendingAnswer&) = delete;

  // Main thread.
  void send(bool ok, const std::string& payload_json) {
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
  if (!json::read_tree(payload)) {
    ok = false;
    payload = json::quote("Command " + std::string(command) + " gave an invalid reply");
  }
  json::JsonWriter out;
  out.begin_object();
  if (!id_json.empty()) {
    out.key("id");
    out.raw(id_json);
  }
  out.key("ok");
  out.boolean(ok);
  out.key(ok ? "value" : "error");
  out.raw(payload);
  out.end_object();
  return *out.finish();
}

bool is_window_command(std::string_view command) {
  return builtin_set(command) == "core:window:default" || command == PRINT_DOCUMENT;
}

void CommandBridge::decide(std::string_view page_url, const std::string& command, const std::string& args_json,
                           Reply reply, BuiltinWindow* window, bool window_required) {
  const std::string_view set = builtin_set(command);
  if (auto admitted = check_command_call(config_, label_, page_url, command, set); !admitted) {
    log_warning("command from " + address_for_log(page_url) + " refused: " + admitted.error());
    reply(false, json::quote(admitted.error()));
    return;
  }
  if (!set.empty()) {
    auto value = run_builtin(command, window);
    if (!value && window_required) {
      reply(false, json::quote("The calling window is not known"));
    } else {
      reply(true, value.value_or("null"));
    }
    return;
  }
  if (command == PRINT_DOCUMENT) {
    print_document(args_json, std::move(reply), window);
    return;
  }
  // Program commands run on the command thread; the answer comes back to the main thread.
  const PostToMain post = post_to_main_;
  std::shared_ptr<PendingAnswer> pending(new PendingAnswer(command, std::move(reply)),
                                         [post](PendingAnswer* p) { post([p] { delete p; }); });
  auto answer = [pending, post](bool ok) {
    return [pending, post, ok](std::string json) { post([pending, ok, json = std::move(json)] { pending->send(ok, json); }); };
  };
  runner_.submit(CommandCall{command, args_json.empty() ? "{}" : args_json, answer(true), answer(false)});
}

// Printing needs the engine of the calling view, which lives on the main thread: it starts here,
// and the engine answers later through done.
void CommandBridge::print_document(const std::string& args_json, Reply reply, BuiltinWindow* window) {
  if (window == nullptr) {
    reply(false, json::quote("The calling window is not known"));
    return;
  }
  auto request = decode_print_document(args_json.empty() ? "{}" : args_json);
  if (!request) {
    reply(false, json::quote(request.error()));
    return;
  }
  window->print_document(*request, [reply = std::move(reply)](bool ok, const std::string& payload) { reply(ok, payload); });
}

std::optional<std::string> CommandBridge::run_builtin(const std::string& command, BuiltinWindow* window) {
  if (command == "app.name") return json::quote(config_.product_name);
  if (command == "app.version") return json::quote(config_.version);
  if (command == "app.identifier") return json::quote(config_.identifier);
  if (window == nullptr) return std::nullopt;
  if (command == "window.title") return json::quote(window->title());
  if (command == "window.inner_size") {
    const auto [width, height] = window->inner_size();
    return json_pair("width", width, "height", height);
  }
  if (command == "window.outer_position") {
    const auto [x, y] = window->outer_position();
    return json_pair("x", x, "y", y);
  }
  if (command == "window.is_maximized") return json_bool(window->is_maximized());
  if (command == "window.is_focused") return json_bool(window->is_focused());
  if (command == "window.is_visible") return json_bool(window->is_visible());
  if (command == "window.scale_factor") return json_number(window->scale_factor());
  if (command == "window.toggle_maximize") {
    window->toggle_maximize();
    return "null";
  }
  return std::nullopt;
}

}  // namespace zelk
