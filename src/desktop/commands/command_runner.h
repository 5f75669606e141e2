// Runs the program's command calls away from the window's thread: one thread of its own takes
// the calls one at a time, in the order they were submitted, and gives each to the command
// handler. A call the handler does not take is failed with the shell's command-not-found error.
#pragma once

#include <condition_variable>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "desktop/commands/command_call.h"

namespace zelk {

class CommandRunner {
 public:
  // Starts the thread ("zelk-commands"); gives the system's description of the error when it
  // cannot be started.
  static std::expected<std::unique_ptr<CommandRunner>, std::string> start(CommandHandler handler);
  // Lets the call in progress finish, drops the calls not yet started, and joins the thread.
  ~CommandRunner();
  CommandRunner(const CommandRunner&) = delete;
  CommandRunner& operator=(const CommandRunner&) = delete;

  // Queues a call; returns at once. Any thread.
  void submit(CommandCall call);

 private:
  explicit CommandRunner(CommandHandler handler) : handler_(std::move(handler)) {}
  void loop();

  CommandHandler handler_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<CommandCall> calls_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace zelk
