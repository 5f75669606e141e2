// The receipt printer's address: the literal IPv4 form it must take, the shop LAN ranges it must be
// in, and the checks that run before any connection is made.
//
// Threading: every function runs entirely on the caller's thread and shares no state.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zelk {

inline constexpr int LAN_CONNECT_TIMEOUT_MS = 4000;
inline constexpr int LAN_SEND_TIMEOUT_MS = 8000;

using Ipv4Address = std::array<std::uint8_t, 4>;

// The address's four values when the text is four dot-separated parts of 1 to 3 characters, each
// a decimal number from 0 to 255 with at most a single leading "+" ("007" is 7, "+12" is 12);
// nullopt otherwise.
std::optional<Ipv4Address> parse_printer_ipv4(std::string_view text);

// True for 10.x.x.x, 127.x.x.x, 172.16-31.x.x and 192.168.x.x.
bool is_shop_lan_ipv4(const Ipv4Address& address);

// Where a checked print goes: the address to connect to (from the decimal values, so "010" is 10
// and never an octal 8), and "<trimmed host>:<port>" as the messages show it.
struct LanPrinterTarget {
  Ipv4Address address;
  std::string addr_text;
};

// Every check that runs before a connection is made, in order: host present, port not 0, bytes
// present, address format, shop LAN range. Gives the first failure's message.
std::expected<LanPrinterTarget, std::string> check_lan_printer_target(std::string_view host, std::uint16_t port,
                                                                      std::string_view data);

}  // namespace zelk
