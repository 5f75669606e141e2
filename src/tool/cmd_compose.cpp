// `zelk compose`: reads a label print body on standard input and writes exactly the bytes the
// label agent would spool for it, so a job can be checked without a printer. The job goes out as
// it is composed: the largest (hundreds of megabytes) is never held in memory.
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
  if (const auto written = write_stdin_label_job_to_stdout(); !written) {
    print_error(written.error());
    return 1;
  }
  return 0;
}

const bool registered = register_command(
    {"compose", "", "write the TSPL job for a label print body read from standard input", run_compose});

}  // namespace
}  // namespace zelk::tool
