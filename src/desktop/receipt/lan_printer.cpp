/*
 * Checks the target and data first, so a refused print opens no connection, then hands the parsed
 * address to the TCP transport.
 */
#include "desktop/receipt/lan_printer.h"

#include "desktop/receipt/lan_socket.h"

namespace zelk {

std::expected<void, std::string> send_to_lan_printer(std::string_view host, std::uint16_t port, std::string_view data) {
  const auto target = check_lan_printer_target(host, port, data);
  if (!target) return std::unexpected(target.error());
  return send_over_tcp(target->address, port, target->addr_text, data);
}

}  // namespace zelk
