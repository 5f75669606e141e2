#include "desktop/commands/command_runner.h"

#include <system_error>

#include "json/writer.h"
#include "desktop/config/capability.h"
#include "support/log.h"
#include "support/thread.h"

namespace zelk {

std::expected<std::unique_ptr<CommandRunner>, std::string> CommandRunner::start(CommandHandler handler) {
  std::unique_ptr<CommandRunner> runner(new CommandRunner(std::move(handler)));
  try {
    runner->thread_ = std::thread([r = runner.get()] { r->loop(); });
  } catch (const std::system_error& e) {
    return std::unexpected("cannot start the command thread: " + std::string(e.what()));
  }
  return runner;
}

CommandRunner::~CommandRunner() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void CommandRunner::submit(CommandCall call) {
  {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  wake_.notify_one();
}

void CommandRunner::loop() {
  set_current_thread_name("zelk-commands");
  for (;;) {
    CommandCall call;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !calls_.empty(); });
      if (stopping_) return;
      call = std::move(calls_.front());
      calls_.pop_front();
    }
    if (!handler_ || !handler_(call)) {
      log_warning("command refused: " + command_not_found_text(call.name));
      call.reject(json::quote(command_not_found_text(call.name)));
    }
  }
}

}  // namespace zelk
