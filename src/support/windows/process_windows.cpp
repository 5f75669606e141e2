#include <cstdio>
#include <cstdlib>

#include "support/process.h"

namespace zelk {

void raise_open_file_limit() {}

void exit_now(int status) {
  std::fflush(stderr);
  std::fflush(stdout);
  std::_Exit(status);
}

}  // namespace zelk
