#include "support/log.h"

#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/details/os.h>
#include <spdlog/details/thread_pool.h>
#include <spdlog/sinks/base_sink.h>
#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "build_settings.h"
#include "support/crash_report.h"
#include "support/files.h"
#include "support/log_file.h"
#include "support/os_info.h"

namespace zelk {
namespace {

constexpr LogFileBounds LOG_BOUNDS{LOG_FILE_MAX_BYTES, LOG_FILE_COUNT};
// How long flush_log waits for the writing thread at most.
constexpr std::chrono::milliseconds FLUSH_WAIT{1000};

// Lines handed to the queue and lines done with (written or skipped); the difference, less what
// the queue dropped, is what is still on its way.
std::atomic<std::uint64_t> lines_queued{0};
std::atomic<std::uint64_t> lines_done{0};

// Writes each line to the shared file as soon as the logging thread takes it up.
class SharedFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit SharedFileSink(std::filesystem::path path) : path_(std::move(path)) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    append_to_log_file(path_, std::string_view(line.data(), line.size()), LOG_BOUNDS);
    lines_done.fetch_add(1);
  }
  void flush_() override {}

 private:
  std::filesystem::path path_;
};

struct LogState {
  std::shared_ptr<spdlog::details::thread_pool> pool;
  std::shared_ptr<spdlog::async_logger> logger;
  std::filesystem::path file;
  std::string writer;  // "<program> <pid>", as each line names its writer
};
// Set once by start_log, before the threads that log are started; never freed.
std::atomic<LogState*> state{nullptr};

// The message as one line: control bytes (a peer's header could hold a line break and forge a
// line) are written as \xNN, and an overlong message is cut.
std::string one_line(std::string_view message) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(std::min(message.size(), LOG_MESSAGE_MAX_BYTES));
  for (const unsigned char c : message) {
    if (out.size() >= LOG_MESSAGE_MAX_BYTES) {
      out += " [cut]";
      break;
    }
    if (c < 0x20 || c == 0x7f) {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

void log_at(spdlog::level::level_enum level, std::string_view message) {
  LogState* s = state.load();
  if (s == nullptr) return;
  lines_queued.fetch_add(1);
  s->logger->log(level, "{}", one_line(message));
}

// A line written at once, past the queue: for the moment before the process ends.
void write_now(const LogState& s, std::string_view message) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  char time[32];
  const std::size_t n = format_utc_time(ms / 1000, static_cast<int>(ms % 1000), time);
  const std::string line = std::string(time, n) + " [" + s.writer + "] [critical] " + one_line(message) +
                           spdlog::details::os::default_eol;
  append_to_log_file(s.file, line, LOG_BOUNDS);
}

// std::terminate: an exception nobody caught, or a broken noexcept promise.
[[noreturn]] void on_terminate() {
  std::string reason = "crash: uncaught exception";
  if (const auto current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      reason += ": ";
      reason += e.what();
    } catch (...) {
      reason += " of unknown type";
    }
  } else {
    reason = "crash: std::terminate called without an exception";
  }
  if (LogState* s = state.load()) {
    flush_log();
    write_now(*s, reason);
  }
  std::abort();
}

}  // namespace

std::filesystem::path log_file_path() { return log_folder() / "zelk.log"; }

std::filesystem::path rotated_log_path(const std::filesystem::path& current, std::size_t index) {
  if (index == 0) return current;
  auto path = current;
  path.replace_extension(std::to_string(index) + current.extension().string());
  return path;
}

void start_log(std::string_view program) {
  if (state.load() != nullptr) return;
  const auto file = log_file_path();
  (void)create_folders(file.parent_path());  // when it fails, each line is skipped
  auto s = std::make_unique<LogState>();
  s->file = file;
  s->writer = std::string(program) + " " + std::to_string(spdlog::details::os::pid());
  // One writing thread; a full queue drops its oldest lines rather than wait.
  s->pool = std::make_shared<spdlog::details::thread_pool>(LOG_QUEUE_LINES, 1);
  auto sink = std::make_shared<SharedFileSink>(file);
  s->logger = std::make_shared<spdlog::async_logger>(std::string(program), std::move(sink), s->pool,
                                                     spdlog::async_overflow_policy::overrun_oldest);
  s->logger->set_pattern("%Y-%m-%dT%H:%M:%S.%eZ [%n %P] [%l] %v", spdlog::pattern_time_type::utc);
  s->logger->set_level(spdlog::level::info);
  s->logger->set_error_handler([](const std::string&) {});
  install_fatal_error_hooks(file, s->writer);
  state.store(s.release());
  std::set_terminate(on_terminate);
  log_info("start " + std::string(program) + " " + std::string(APP_VERSION) + " build " + std::string(APP_BUILD) +
           " on " + os_description());
}

void log_info(std::string_view message) { log_at(spdlog::level::info, message); }
void log_warning(std::string_view message) { log_at(spdlog::level::warn, message); }
void log_error(std::string_view message) { log_at(spdlog::level::err, message); }

void flush_log() {
  LogState* s = state.load();
  if (s == nullptr) return;
  const auto until = std::chrono::steady_clock::now() + FLUSH_WAIT;
  while (lines_done.load() + s->pool->overrun_counter() < lines_queued.load() &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

std::string address_for_log(std::string_view address) {
  return std::string(address.substr(0, address.find_first_of("?#")));
}

}  // namespace zelk
