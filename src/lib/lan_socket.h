// The platform half of the LAN transport: one TCP connection, every byte sent, closed at once.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "lib/lan_printer.h"

namespace zelk {

// Connects to address:port within LAN_CONNECT_TIMEOUT_MS, sets a LAN_SEND_TIMEOUT_MS send
// timeout, sends all of data and closes. addr_text names the printer in the messages
// ("Connect {addr}: {cause}", "Write {addr}: {cause}").
std::expected<void, std::string> send_over_tcp(const Ipv4Address& address, std::uint16_t port,
                                               const std::string& addr_text, std::string_view data);

}  // namespace zelk
