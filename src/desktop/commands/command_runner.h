// Runs the program's command calls away from the window's thread, in lanes: each lane has a thread
// of its own that takes its calls one at a time, in the order they were submitted, and gives each
// to the command handler, so that a slow call in one lane (a status poll to a printer that does
// not answer) never holds up a call in another (a receipt to print). A call the handler does not
// take is failed with the shell's command-not-found error.
//
// Each lane holds at most MAX_WAITING_COMMANDS calls not yet taken up; past that a call is failed
// at once with BUSY_COMMANDS_TEXT. Calls of the same share key (CommandPlan) that are waiting or
// running together make one run of the handler, and each of them gets its answer.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "desktop/commands/command_call.h"

namespace zelk {

// A page that keeps calling while a printer does not answer (up to 4 s a call) fills a lane in
// seconds; past this its calls fail at once instead of piling up for minutes.
inline constexpr std::size_t MAX_WAITING_COMMANDS = 64;
// The error a call gets when its lane is full.
inline constexpr std::string_view BUSY_COMMANDS_TEXT = "Busy: too many commands are waiting; try again";

class CommandRunner {
 public:
  // Starts one thread per lane ("zelk-commands", "zelk-status"); gives the system's description
  // of the error when one cannot be started. planner chooses each call's lane and share key; none
  // puts every call in the jobs lane, unshared.
  static std::expected<std::unique_ptr<CommandRunner>, std::string> start(CommandHandler handler,
                                                                          CommandPlanner planner = {});
  // Lets the calls in progress finish, drops the calls not yet started, and joins the threads.
  ~CommandRunner();
  CommandRunner(const CommandRunner&) = delete;
  CommandRunner& operator=(const CommandRunner&) = delete;

  // Queues a call, or fails it at once when its lane is full; returns at once. Any thread.
  void submit(CommandCall call);

 private:
  struct State;
  explicit CommandRunner(std::shared_ptr<State> state) : state_(std::move(state)) {}

  std::shared_ptr<State> state_;
};

}  // namespace zelk
