#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

#include "support/process.h"

namespace zelk {

void raise_open_file_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

void exit_now(int status) {
  std::fflush(stderr);
  std::fflush(stdout);
  _exit(status);
}

}  // namespace zelk
