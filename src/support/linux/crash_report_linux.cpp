/*
 * Writes one line to the log file when a fatal signal arrives, then lets that signal end the
 * process. The install step copies the path and the writer's name into static buffers before it
 * registers the handler. The handler then works from those buffers, the constant signal table and
 * its own stack.
 */
#include "support/crash_report.h"

#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>
#include <cstring>

namespace zelk {
namespace {

// Everything the handler needs, prepared beforehand: a signal handler may not allocate.
constexpr std::size_t PATH_BYTES = 4096;
// The handler builds its line without length checks, so this bound is also what keeps the line
// inside its buffer.
constexpr std::size_t WRITER_BYTES = 256;
char crash_path[PATH_BYTES];
char crash_writer[WRITER_BYTES];

struct FatalSignal {
  int number;
  const char* name;
};
constexpr FatalSignal FATAL_SIGNALS[] = {
    {SIGSEGV, "SIGSEGV (invalid memory access)"}, {SIGBUS, "SIGBUS (bus error)"},
    {SIGFPE, "SIGFPE (arithmetic error)"},        {SIGILL, "SIGILL (illegal instruction)"},
    {SIGABRT, "SIGABRT (abort)"},
};

// Copies text without its terminating zero and gives the position after it, so that calls chain.
char* put(char* out, const char* text) {
  const std::size_t n = std::strlen(text);
  std::memcpy(out, text, n);
  return out + n;
}

// Async-signal-safe: clock_gettime, open, write, close and raise only.
void on_fatal_signal(int number) {
  const char* name = "unknown signal";
  for (const auto& fatal : FATAL_SIGNALS)
    if (fatal.number == number) name = fatal.name;
  char line[PATH_BYTES];
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  char* p = line + format_utc_time(now.tv_sec, static_cast<int>(now.tv_nsec / 1000000), line);
  p = put(p, " [");
  p = put(p, crash_writer);
  p = put(p, "] [critical] crash: fatal signal ");
  p = put(p, name);
  *p++ = '\n';
  const int fd = ::open(crash_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) {
    const ssize_t written = ::write(fd, line, static_cast<std::size_t>(p - line));
    (void)written;
    ::close(fd);
  }
  // The handler was installed to run once (SA_RESETHAND): the signal now ends the process as it
  // would have.
  ::raise(number);
}

}  // namespace

void install_fatal_error_hooks(const std::filesystem::path& log_file, const std::string& writer) {
  const std::string& path = log_file.native();
  // Sizes must leave room for the terminating zero, so the longest path taken has 4095 bytes;
  // anything longer installs no hooks.
  if (path.size() >= PATH_BYTES || writer.size() >= WRITER_BYTES) return;
  std::memcpy(crash_path, path.c_str(), path.size() + 1);
  std::memcpy(crash_writer, writer.c_str(), writer.size() + 1);
  struct sigaction action {};
  action.sa_handler = on_fatal_signal;
  // SA_RESETHAND restores the default action on entry, and SA_NODEFER leaves the signal unblocked,
  // so the handler's raise ends the process at once.
  action.sa_flags = SA_RESETHAND | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  for (const auto& fatal : FATAL_SIGNALS) ::sigaction(fatal.number, &action, nullptr);
}

}  // namespace zelk
