// The platform-neutral half of the script bridge: what happens to one command call from a page
// once the platform's transport has delivered it. The page check against the capability, the
// shell's built-in commands, the hand-over of program commands to the command thread, and the
// answer text that goes back to the page. Each platform writes only the transport (how a call
// arrives, with the calling page's address, and how the answer text reaches the page) and the
// window queries of the built-in window commands.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/config/app_config.h"
#include "desktop/commands/command_runner.h"
#include "desktop/commands/print_document_request.h"

namespace zelk {

// The window a bridge belongs to, as the built-in window commands see it. Main thread only.
class BuiltinWindow {
 public:
  virtual ~BuiltinWindow() = default;
  virtual std::string title() = 0;
  // The web view's size in logical pixels.
  virtual std::pair<long, long> inner_size() = 0;
  // The window's top-left corner on the screen.
  virtual std::pair<long, long> outer_position() = 0;
  virtual bool is_maximized() = 0;
  virtual bool is_focused() = 0;
  virtual bool is_visible() = 0;
  // Physical pixels per logical pixel.
  virtual double scale_factor() = 0;
  virtual void toggle_maximize() = 0;
  // Prints the window's document as it stands, silently, as request asks (print_document). done
  // gets the answer (ok, payload as JSON) exactly once, on the main thread: once the spooler holds
  // the job, or the error text. A second call while the first is printing is refused at once with
  // ALREADY_PRINTING_TEXT.
  using PrintDone = std::function<void(bool ok, const std::string& payload_json)>;
  virtual void print_document(const PrintDocumentRequest& request, PrintDone done) = 0;
};

// The longest call message a page's relay may post, in characters (UTF-16 units, as the web
// engine hands it over): room for a print_raw receipt of some two million bytes (up to four
// characters a byte in its array, which the message holds as text). The Windows shell drops a
// longer message before parsing it, so that a page cannot make the window parse and hold any
// amount; the relay refuses such a call itself, so that the page still gets an answer.
inline constexpr std::size_t MAX_PAGE_MESSAGE_CHARS = 8 * 1024 * 1024;

// The answer text for a page: {"ok":true,"value":PAYLOAD} or {"ok":false,"error":PAYLOAD}, with
// "id":ID first when id_json is not empty. A payload that is not one JSON value becomes the
// error "Command NAME gave an invalid reply".
std::string answer_json(std::string_view command, bool ok, std::string_view payload_json,
                        std::string_view id_json = {});

// Whether command acts on the calling window: the built-in window commands, and print_document,
// which the shell runs on the calling view itself (a command permission of the capability names
// it, as for the program's commands).
bool is_window_command(std::string_view command);

class CommandBridge {
 public:
  // Queues work to run on the main thread, from its event loop. Any thread.
  using PostToMain = std::function<void(std::function<void()>)>;
  // Takes a call's answer (see answer_json), on the main thread, exactly once per call.
  using Reply = std::function<void(bool ok, const std::string& payload_json)>;

  // label: the window's label, which the page check compares with the capability's windows.
  CommandBridge(const AppConfig& config, std::string label, CommandRunner& runner, PostToMain post_to_main)
      : config_(config), label_(std::move(label)), runner_(runner), post_to_main_(std::move(post_to_main)) {}

  // The window the built-in window commands act on; set once it exists.
  void attach(BuiltinWindow* window) { window_ = window; }

  // Main thread. Decides one call from the page at page_url (the address of the calling
  // top-level document, as the platform learned it): a call the capability does not admit is
  // refused before anything runs; a built-in command is answered at once; a program command goes
  // to the command thread, and its answer comes back through post_to_main. reply gets the answer
  // on the main thread exactly once; should the command handler drop a call unanswered, the
  // answer is the error "Command NAME gave no answer".
  void handle(std::string_view page_url, const std::string& command, const std::string& args_json, Reply reply) {
    decide(page_url, command, args_json, std::move(reply), window_, false);
  }
  // As handle, for a bridge that serves several windows: the built-in window commands act on
  // window, the one the call came from; nullptr when that window is not known (a call from no
  // window of the bridge), and then they (and print_document) answer the error
  // "The calling window is not known".
  void handle_from(BuiltinWindow* window, std::string_view page_url, const std::string& command,
                   const std::string& args_json, Reply reply) {
    decide(page_url, command, args_json, std::move(reply), window, true);
  }

 private:
  void decide(std::string_view page_url, const std::string& command, const std::string& args_json, Reply reply,
              BuiltinWindow* window, bool window_required);
  // The JSON answer of a built-in command, or nullopt when it needs a window and window is nullptr.
  std::optional<std::string> run_builtin(const std::string& command, BuiltinWindow* window);
  void print_document(const std::string& args_json, Reply reply, BuiltinWindow* window);

  const AppConfig& config_;
  std::string label_;
  CommandRunner& runner_;
  PostToMain post_to_main_;
  BuiltinWindow* window_ = nullptr;
};

}  // namespace zelk
