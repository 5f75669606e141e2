#include "support/log.h"

#include <spdlog/details/os.h>
#include <spdlog/formatter.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "build_settings.h"
#include "support/crash_report.h"
#include "support/files.h"
#include "support/log_file.h"
#include "support/os_info.h"
#include "support/thread.h"

namespace zelk {
namespace {

constexpr LogFileBounds LOG_BOUNDS{LOG_FILE_MAX_BYTES, LOG_FILE_COUNT};
// How long flush_log waits for the writing thread at most.
constexpr std::chrono::milliseconds FLUSH_WAIT{1000};

// Lines handed to the queue and lines done with (written or skipped); the difference, less what
// the queue dropped, is what is still on its way.
std::atomic<std::uint64_t> lines_queued{0};
std::atomic<std::uint64_t> lines_done{0};

// How long the writing thread lets lines gather once the first is waiting, so that a busy
// program's lines go out in one write, not one each.
constexpr std::chrono::milliseconds LOG_GATHER_TIME{50};
// The most bytes appended to the file in one go: a file is rotated before it would pass its
// bound, so one append must stay well below it.
constexpr std::size_t LOG_APPEND_BYTES = 64 * 1024;
static_assert(LOG_APPEND_BYTES + LOG_MESSAGE_MAX_BYTES + 256 < LOG_FILE_MAX_BYTES);

// The lines waiting for the writing thread: at most LOG_QUEUE_LINES; when it is full the oldest
// is dropped. Adding a line wakes the writer only when the queue was empty or is half full, so a
// busy program does not wake it for each line: what a line costs its writer is formatting it and
// one uncontended lock.
class LineQueue {
 public:
  LineQueue() : slots_(LOG_QUEUE_LINES) {}

  void push(std::string_view line) {
    bool wake;
    {
      const std::lock_guard lock(mutex_);
      if (count_ == slots_.size()) {
        first_ = (first_ + 1) % slots_.size();
        --count_;
        ++dropped_;
      }
      slots_[(first_ + count_) % slots_.size()].assign(line);
      ++count_;
      wake = count_ == 1 || count_ == slots_.size() / 2;
    }
    if (wake) ready_.notify_one();
  }

  // Asks the writer to write what is waiting now, without gathering more.
  void hurry() {
    {
      const std::lock_guard lock(mutex_);
      hurry_ = true;
    }
    ready_.notify_one();
  }

  std::uint64_t dropped() const {
    const std::lock_guard lock(mutex_);
    return dropped_;
  }

  // The writing thread: waits for lines, lets them gather, and takes them all into batch (joined
  // as they are). Gives the number of lines taken.
  std::size_t take_all(std::string& batch) {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return count_ > 0 || hurry_; });
    ready_.wait_for(lock, LOG_GATHER_TIME, [this] { return hurry_ || count_ >= slots_.size() / 2; });
    hurry_ = false;
    const std::size_t taken = count_;
    for (; count_ > 0; --count_, first_ = (first_ + 1) % slots_.size()) batch += slots_[first_];
    return taken;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<std::string> slots_;  // a ring; a slot keeps its capacity for the next line
  std::size_t first_ = 0;
  std::size_t count_ = 0;
  std::uint64_t dropped_ = 0;
  bool hurry_ = false;
};

// Appends one line as the log file holds it: "<UTC time, milliseconds>Z [<program> <pid>]
// [<level>] <message>" and the line end. Written straight, without spdlog's pattern machinery,
// because every request leaves a line and the general pattern formatter cost as much as the rest
// of the line's way to the queue.
void append_line(spdlog::memory_buf_t& dest, spdlog::log_clock::time_point time, std::string_view writer,
                 spdlog::level::level_enum level, std::string_view message) {
  const auto append = [&dest](std::string_view text) { dest.append(text.data(), text.data() + text.size()); };
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
  char stamp[32];
  append(std::string_view(stamp, format_utc_time(ms / 1000, static_cast<int>(ms % 1000), stamp)));
  append(" [");
  append(writer);
  append("] [");
  const auto name = spdlog::level::to_string_view(level);
  append(std::string_view(name.data(), name.size()));
  append("] ");
  append(message);
  append(spdlog::details::os::default_eol);
}

// The logger's formatter: each line in the layout above.
class LineFormatter final : public spdlog::formatter {
 public:
  explicit LineFormatter(std::string writer) : writer_(std::move(writer)) {}

  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
    append_line(dest, msg.time, writer_, msg.level, std::string_view(msg.payload.data(), msg.payload.size()));
  }

  std::unique_ptr<spdlog::formatter> clone() const override { return std::make_unique<LineFormatter>(writer_); }

 private:
  std::string writer_;
};

// Formats each line on the thread that logs it and hands it to the queue.
class QueueSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit QueueSink(LineQueue& queue) : queue_(queue) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    line_.clear();
    formatter_->format(msg, line_);
    queue_.push(std::string_view(line_.data(), line_.size()));
  }
  void flush_() override {}

 private:
  LineQueue& queue_;
  spdlog::memory_buf_t line_;
};

// The writing thread: appends the waiting lines to the shared file, a batch at a time.
void write_lines(LineQueue& queue, const std::filesystem::path& file) {
  set_current_thread_name("zelk-log");
  std::string batch;
  for (;;) {
    batch.clear();
    const std::size_t lines = queue.take_all(batch);
    std::string_view rest(batch);
    while (!rest.empty()) {
      // Whole lines, at most LOG_APPEND_BYTES at a time (or one longer line alone).
      std::size_t cut = rest.size();
      if (cut > LOG_APPEND_BYTES) {
        cut = rest.rfind('\n', LOG_APPEND_BYTES - 1);
        cut = cut == std::string_view::npos ? rest.find('\n') : cut;
        cut = cut == std::string_view::npos ? rest.size() : cut + 1;
      }
      append_to_log_file(file, rest.substr(0, cut), LOG_BOUNDS);
      rest.remove_prefix(cut);
    }
    lines_done.fetch_add(lines);
  }
}

struct LogState {
  LineQueue queue;
  std::shared_ptr<spdlog::logger> logger;
  std::filesystem::path file;
  std::string writer;  // "<program> <pid>", as each line names its writer
};
// Set once by start_log, before the threads that log are started; never freed.
std::atomic<LogState*> state{nullptr};

bool is_control_byte(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7f;
}

// The message as one line: control bytes (a peer's header could hold a line break and forge a
// line) are written as \xNN, and an overlong message is cut.
std::string one_line(std::string_view message) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(std::min(message.size(), LOG_MESSAGE_MAX_BYTES));
  while (!message.empty()) {
    if (out.size() >= LOG_MESSAGE_MAX_BYTES) {
      out += " [cut]";
      break;
    }
    // The bytes up to the next control byte go as they are, as far as the bound allows.
    const auto plain = static_cast<std::size_t>(std::find_if(message.begin(), message.end(), is_control_byte) - message.begin());
    const std::size_t take = std::min(plain, LOG_MESSAGE_MAX_BYTES - out.size());
    out.append(message.substr(0, take));
    message.remove_prefix(take);
    if (take < plain || message.empty()) continue;
    const auto c = static_cast<unsigned char>(message.front());
    message.remove_prefix(1);
    out += "\\x";
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

void log_at(spdlog::level::level_enum level, std::string_view message) {
  LogState* s = state.load();
  if (s == nullptr) return;
  lines_queued.fetch_add(1);
  // Most messages are one short line already and go as they are.
  // The text goes to spdlog as the message itself, not as a format argument: nothing in it is
  // read as a format, and it is not copied once more on the way.
  if (message.size() <= LOG_MESSAGE_MAX_BYTES && std::none_of(message.begin(), message.end(), is_control_byte)) {
    s->logger->log(level, spdlog::string_view_t(message.data(), message.size()));
  } else {
    const std::string line = one_line(message);
    s->logger->log(level, spdlog::string_view_t(line.data(), line.size()));
  }
}

// A line written at once, past the queue: for the moment before the process ends.
void write_now(const LogState& s, std::string_view message) {
  spdlog::memory_buf_t line;
  append_line(line, spdlog::log_clock::now(), s.writer, spdlog::level::critical, one_line(message));
  append_to_log_file(s.file, std::string_view(line.data(), line.size()), LOG_BOUNDS);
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
  s->logger = std::make_shared<spdlog::logger>(std::string(program), std::make_shared<QueueSink>(s->queue));
  // The writer goes into each line as text made once: asking the system for the pid per line costs.
  s->logger->set_formatter(std::make_unique<LineFormatter>(s->writer));
  s->logger->set_level(spdlog::level::info);
  s->logger->set_error_handler([](const std::string&) {});
  install_fatal_error_hooks(file, s->writer);
  // The state is never freed, so the writing thread may keep its queue for the process's life.
  if (!start_detached_thread([&queue = s->queue, file] { write_lines(queue, file); })) return;
  state.store(s.release());
  // Lines still gathering when the program ends normally are written first.
  std::atexit(flush_log);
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
  s->queue.hurry();
  while (lines_done.load() + s->queue.dropped() < lines_queued.load() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

std::string address_for_log(std::string_view address) {
  return std::string(address.substr(0, address.find_first_of("?#")));
}

}  // namespace zelk
