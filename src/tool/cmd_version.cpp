// `zelk version` (also `zelk --version`): the program's version, as the packages and the
// executable resources carry it.
#include <cstdio>

#include "build_settings.h"
#include "tool/command.h"

namespace zelk::tool {
namespace {

int run_version(const std::vector<std::string>& args) {
  if (!args.empty()) {
    print_error("Usage: zelk version");
    return 2;
  }
  std::fwrite(APP_VERSION.data(), 1, APP_VERSION.size(), stdout);
  std::fputc('\n', stdout);
  return 0;
}

const bool registered = register_command({"version", "", "print the program's version", run_version});

}  // namespace
}  // namespace zelk::tool
