// `zelk print [--printer NAME]`: reads a label print body on standard input and sends the job that
// `zelk compose` shows for it to the label printer, as the label agent's print endpoint does: to
// the stored label printer, or to NAME when given.
#include <optional>
#include <string>
#include <vector>

#include "label_agent/setting/printer_setting.h"
#include "printing/spooler.h"
#include "tool/command.h"

namespace zelk::tool {
namespace {

int run_print(const std::vector<std::string>& args) {
  std::optional<std::string> printer;
  if (args.size() == 2 && args[0] == "--printer") printer = args[1];
  else if (!args.empty()) {
    print_error("Usage: zelk print [--printer NAME]   (the print body comes from standard input)");
    return 2;
  }
  const auto job = read_stdin_label_job();
  if (!job) {
    print_error(job.error());
    return 1;
  }
  // Composed as it is sent, never whole in memory, as the agent sends it.
  const RawJobPieces pieces{job->size.bytes, [&job](const auto& put) { write_label_job(*job, put); }};
  const auto spooled = spool_raw_job(printer ? *printer : load_label_printer_setting(), pieces);
  if (!spooled) {
    print_error(spooled.error());
    return 1;
  }
  return 0;
}

const bool registered = register_command(
    {"print", "[--printer NAME]", "send the label job for a print body on standard input to the label printer",
     run_print});

}  // namespace
}  // namespace zelk::tool
