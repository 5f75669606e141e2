// `zelk printers`: the printers the label agent offers the page, one name per line, in its order.
#include <string>
#include <vector>

#include "printing/spooler.h"
#include "tool/command.h"

namespace zelk::tool {
namespace {

int run_printers(const std::vector<std::string>& args) {
  if (!args.empty()) {
    print_error("Usage: zelk printers");
    return 2;
  }
  const auto printers = list_printers();
  if (!printers) {
    print_error(printers.error());
    return 1;
  }
  std::string lines;
  for (const auto& name : *printers) lines += name + "\n";
  write_stdout_bytes(lines);
  return 0;
}

const bool registered =
    register_command({"printers", "", "list the printers that label jobs can be sent to", run_printers});

}  // namespace
}  // namespace zelk::tool
