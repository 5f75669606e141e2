// One command call from a page, as the window shells hand it to the program's command handler.
//
// Threading: resolve and reject may be called from any thread, exactly once between them.
#pragma once

#include <functional>
#include <string>

namespace zelk {

// One call from a page: the command's name and its JSON argument object, and the means to answer.
struct CommandCall {
  std::string name;
  std::string args_json;
  std::function<void(std::string json)> resolve;  // reply value, as JSON text
  std::function<void(std::string json)> reject;   // error value, as JSON text
};

// Gives true when it handled the name (and then answers exactly once); false when the name is
// not one of its commands, and the shell answers with its own command-not-found error.
using CommandHandler = std::function<bool(CommandCall& call)>;

}  // namespace zelk
