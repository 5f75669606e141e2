#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

#include "support/log.h"
#include "support/process.h"

namespace zelk {

void raise_open_file_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

void exit_with_fatal_message(const std::string& message) {
  log_error(message);
  const std::string line = message + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  exit_now(1);
}

void exit_now(int status) {
  flush_log();  // the lines still queued, the reason for the end among them
  std::fflush(stderr);
  std::fflush(stdout);
  _exit(status);
}

}  // namespace zelk
