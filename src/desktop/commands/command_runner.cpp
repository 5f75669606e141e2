#include "desktop/commands/command_runner.h"

#include <array>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "json/writer.h"
#include "desktop/config/capability.h"
#include "support/log.h"
#include "support/thread.h"

namespace zelk {
namespace {

constexpr const char* LANE_THREAD_NAMES[COMMAND_LANES] = {"zelk-commands", "zelk-status"};

// One run of the handler: the call that started it and the calls that share its answer.
struct Run {
  CommandCall call;
  std::string share_key;
  std::size_t lane = 0;
  std::vector<CommandCall> sharers;
  bool settled = false;
};

}  // namespace

struct CommandRunner::State : std::enable_shared_from_this<State> {
  // The answer of one run as the handler sees it: whichever of resolve and reject comes first,
  // and the run's end when the handler lets the call go without either.
  class Answer {
   public:
    Answer(std::shared_ptr<State> state, std::shared_ptr<Run> run) : state_(std::move(state)), run_(std::move(run)) {}
    ~Answer() { state_->settle(run_, std::nullopt); }
    Answer(const Answer&) = delete;
    Answer& operator=(const Answer&) = delete;
    void send(bool ok, std::string json) { state_->settle(run_, std::make_pair(ok, std::move(json))); }

   private:
    std::shared_ptr<State> state_;
    std::shared_ptr<Run> run_;
  };

  CommandHandler handler;
  CommandPlanner planner;
  std::mutex mutex;
  std::condition_variable wake;
  std::array<std::deque<std::shared_ptr<Run>>, COMMAND_LANES> queues;
  std::array<std::size_t, COMMAND_LANES> waiting{};  // calls queued or sharing a run not yet answered
  std::unordered_map<std::string, std::shared_ptr<Run>> shared;  // runs with a key, until answered
  bool stopping = false;
  std::array<std::thread, COMMAND_LANES> threads;

  void submit(CommandCall call);
  void loop(std::size_t lane);
  // Ends a run once: with its answer to every call of it, or, for a run the handler dropped
  // unanswered (no reply), by letting its calls go, whose owners then answer for them.
  void settle(const std::shared_ptr<Run>& run, std::optional<std::pair<bool, std::string>> reply);
};

std::expected<std::unique_ptr<CommandRunner>, std::string> CommandRunner::start(CommandHandler handler,
                                                                                CommandPlanner planner) {
  auto state = std::make_shared<State>();
  state->handler = std::move(handler);
  state->planner = std::move(planner);
  std::unique_ptr<CommandRunner> runner(new CommandRunner(state));
  for (std::size_t lane = 0; lane < COMMAND_LANES; ++lane) {
    try {
      state->threads[lane] = std::thread([state, lane] { state->loop(lane); });
    } catch (const std::system_error& e) {
      return std::unexpected("cannot start the command thread: " + std::string(e.what()));
    }
  }
  return runner;
}

CommandRunner::~CommandRunner() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->wake.notify_all();
  for (auto& thread : state_->threads)
    if (thread.joinable()) thread.join();
  // The calls not yet started go now, on this thread, not whenever the last answer lets go.
  std::array<std::deque<std::shared_ptr<Run>>, COMMAND_LANES> queues;
  std::unordered_map<std::string, std::shared_ptr<Run>> shared;
  {
    std::lock_guard lock(state_->mutex);
    queues.swap(state_->queues);
    shared.swap(state_->shared);
  }
}

void CommandRunner::submit(CommandCall call) { state_->submit(std::move(call)); }

void CommandRunner::State::submit(CommandCall call) {
  CommandPlan plan = planner ? planner(call) : CommandPlan{};
  const auto lane = static_cast<std::size_t>(plan.lane);
  {
    std::lock_guard lock(mutex);
    if (waiting[lane] < MAX_WAITING_COMMANDS) {
      ++waiting[lane];
      if (!plan.share_key.empty()) {
        if (const auto found = shared.find(plan.share_key); found != shared.end()) {
          found->second->sharers.push_back(std::move(call));
          return;
        }
      }
      auto run = std::make_shared<Run>(Run{std::move(call), std::move(plan.share_key), lane, {}, false});
      if (!run->share_key.empty()) shared.emplace(run->share_key, run);
      queues[lane].push_back(std::move(run));
      wake.notify_all();
      return;
    }
  }
  call.reject(json::quote(BUSY_COMMANDS_TEXT));
}

void CommandRunner::State::settle(const std::shared_ptr<Run>& run, std::optional<std::pair<bool, std::string>> reply) {
  std::vector<CommandCall> sharers;
  {
    std::lock_guard lock(mutex);
    if (run->settled) return;
    run->settled = true;
    if (const auto found = shared.find(run->share_key); found != shared.end() && found->second == run)
      shared.erase(found);
    sharers = std::move(run->sharers);
    waiting[run->lane] -= sharers.size();
  }
  if (!reply) return;
  const auto& [ok, json] = *reply;
  (ok ? run->call.resolve : run->call.reject)(json);
  for (CommandCall& sharer : sharers) (ok ? sharer.resolve : sharer.reject)(json);
}

void CommandRunner::State::loop(std::size_t lane) {
  set_current_thread_name(LANE_THREAD_NAMES[lane]);
  for (;;) {
    std::shared_ptr<Run> run;
    {
      std::unique_lock lock(mutex);
      wake.wait(lock, [&] { return stopping || !queues[lane].empty(); });
      if (stopping) return;
      run = std::move(queues[lane].front());
      queues[lane].pop_front();
      --waiting[lane];
    }
    CommandCall call{run->call.name, run->call.args_json, {}, {}};
    {
      auto answer = std::make_shared<Answer>(shared_from_this(), run);
      call.resolve = [answer](std::string json) { answer->send(true, std::move(json)); };
      call.reject = [answer](std::string json) { answer->send(false, std::move(json)); };
    }
    if (!handler || !handler(call)) {
      log_warning("command refused: " + command_not_found_text(call.name));
      call.reject(json::quote(command_not_found_text(call.name)));
    }
  }
}

}  // namespace zelk
