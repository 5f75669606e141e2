// `zelk status HOST PORT`: asks a LAN receipt printer for its paper and cover, as the page's
// printer_status does, and prints the same JSON.
#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

#include "desktop/receipt/printer_status.h"
#include "tool/command.h"

namespace zelk::tool {
namespace {

int run_status(const std::vector<std::string>& args) {
  if (args.size() != 2) {
    print_error("Usage: zelk status HOST PORT");
    return 2;
  }
  const std::string& port_text = args[1];
  std::uint16_t port = 0;
  const auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (port_text.empty() || error != std::errc() || end != port_text.data() + port_text.size()) {
    print_error("zelk status: PORT must be a number from 0 to 65535, not '" + port_text + "'");
    return 2;
  }
  const auto status = ask_receipt_printer_status(args[0], port);
  if (!status) {
    print_error(status.error());
    return 1;
  }
  if (!write_stdout_bytes(receipt_printer_status_json(*status) + "\n")) {
    print_error(stdout_write_error(0));
    return 1;
  }
  return 0;
}

[[maybe_unused]] const bool registered = register_command(
    {"status", "HOST PORT", "ask a LAN receipt printer for its paper and cover (ESC/POS)", run_status});

}  // namespace
}  // namespace zelk::tool
