// `zelk send HOST PORT`: sends standard input to a LAN receipt printer with the same transport and
// address rules as the page's print_raw, so staff can test a printer from a terminal.
#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

#include "desktop/receipt/lan_printer.h"
#include "tool/command.h"

namespace zelk::tool {
namespace {

int run_send(const std::vector<std::string>& args) {
  if (args.size() != 2) {
    print_error("Usage: zelk send HOST PORT   (the bytes come from standard input)");
    return 2;
  }
  const std::string& port_text = args[1];
  std::uint16_t port = 0;
  const auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (port_text.empty() || error != std::errc() || end != port_text.data() + port_text.size()) {
    print_error("zelk send: PORT must be a number from 0 to 65535, not '" + port_text + "'");
    return 2;
  }
  const std::string data = read_stdin_bytes();
  if (auto sent = send_to_lan_printer(args[0], port, data); !sent) {
    print_error(sent.error());
    return 1;
  }
  return 0;
}

[[maybe_unused]] const bool registered = register_command(
    {"send", "HOST PORT", "send standard input to a LAN receipt printer (raw TCP)", run_send});

}  // namespace
}  // namespace zelk::tool
