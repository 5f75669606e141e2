// `zelk compose`: reads a label print body on standard input and writes exactly the bytes the
// label agent would spool for it, so a job can be checked without a printer.
#include <string>
#include <vector>

#include "tool/command.h"

namespace zelk::tool {
namespace {

int run_compose(const std::vector<std::string>& args) {
  if (!args.empty()) {
    print_error("Usage: zelk compose   (the print body comes from standard input)");
    return 2;
  }
  const auto text = read_stdin_label_job();
  if (!text) {
    print_error(text.error());
    return 1;
  }
  write_stdout_bytes(*text);
  return 0;
}

const bool registered = register_command(
    {"compose", "", "write the TSPL job for a label print body read from standard input", run_compose});

}  // namespace
}  // namespace zelk::tool
