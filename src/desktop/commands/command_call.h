// One command call from a page, as the window shells hand it to the program's command handler.
//
// Threading: resolve and reject may be called from any thread, exactly once between them.
#pragma once

#include <cstddef>
#include <cstdint>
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

// The command thread's lanes. Each runs its calls one at a time on a thread of its own: jobs for
// calls that send or print, status for the printer status polls, so that a print never waits
// behind a poll of a printer that does not answer.
enum class CommandLane : std::uint8_t { jobs, status };
inline constexpr std::size_t COMMAND_LANES = 2;

// How the command thread runs a call.
struct CommandPlan {
  CommandLane lane = CommandLane::jobs;
  // Calls with the same key that are waiting or running together make one run of the handler
  // and all get its answer (a poll of the same printer); empty: the call runs on its own.
  std::string share_key;
};

// Plans a call from its name and arguments. Called on the submitting thread; must not block.
using CommandPlanner = std::function<CommandPlan(const CommandCall& call)>;

}  // namespace zelk
