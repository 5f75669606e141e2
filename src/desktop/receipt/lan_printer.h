// LAN receipt printing: sends a block of raw bytes over one plain TCP connection to a printer whose
// address passed the checks of printer_address.h.
//
// Threading: every function runs entirely on the caller's thread and shares no state.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "desktop/receipt/printer_address.h"

namespace zelk {

// Sends the bytes to the printer at host:port, then half-closes the connection and waits for the
// printer to close its side (throwing away what it sends back), so that no byte is lost to a reset.
// Blocks for up to LAN_CONNECT_TIMEOUT_MS while connecting, up to LAN_SEND_TIMEOUT_MS for each send
// that makes no progress, and up to LAN_SEND_TIMEOUT_MS after the printer last acknowledged bytes
// while waiting for its close. Gives the user-facing error text.
std::expected<void, std::string> send_to_lan_printer(std::string_view host, std::uint16_t port, std::string_view data);

}  // namespace zelk
