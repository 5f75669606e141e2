/*
 * Turns a typed printer host into a checked connection target. The text is trimmed, parsed
 * strictly into four bytes and tested against the accepted ranges, and the first failing step
 * supplies the message.
 */
#include "desktop/receipt/printer_address.h"

#include "support/text.h"

namespace zelk {
namespace {

// One part of a dotted address: 1 to 3 characters, an optional single leading "+", then digits.
std::optional<std::uint8_t> parse_part(std::string_view part) {
  // The sign counts towards the length, so "+25" passes and "+255" does not. Three digits at most
  // also keep the sum below from overflowing.
  if (part.empty() || part.size() > 3) return std::nullopt;
  if (part.front() == '+') part.remove_prefix(1);
  if (part.empty()) return std::nullopt;
  unsigned value = 0;
  for (const char c : part) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 255) return std::nullopt;
  return static_cast<std::uint8_t>(value);
}

}  // namespace

std::optional<Ipv4Address> parse_printer_ipv4(std::string_view text) {
  Ipv4Address address{};
  std::size_t count = 0;
  for (;;) {
    const std::size_t dot = text.find('.');
    const auto value = parse_part(text.substr(0, dot));
    // Testing the count before the store keeps a fifth part from writing past the array.
    if (!value || count == address.size()) return std::nullopt;
    address[count++] = *value;
    if (dot == std::string_view::npos) break;
    // After a trailing dot the rest is empty, so "10.0.0.5." fails on the next pass.
    text.remove_prefix(dot + 1);
  }
  if (count != address.size()) return std::nullopt;
  return address;
}

bool is_shop_lan_ipv4(const Ipv4Address& address) {
  const auto a = address[0];
  const auto b = address[1];
  return a == 10 || a == 127 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168);
}

std::expected<LanPrinterTarget, std::string> check_lan_printer_target(std::string_view host, std::uint16_t port,
                                                                      std::string_view data) {
  const std::string_view trimmed = trim_white_space(host);
  if (trimmed.empty()) return std::unexpected("Printer IP missing");
  if (port == 0) return std::unexpected("Printer port invalid");
  if (data.empty()) return std::unexpected("No slip bytes");
  const auto address = parse_printer_ipv4(trimmed);
  if (!address) return std::unexpected("Printer IP must be IPv4 (e.g. 192.168.0.3)");
  if (!is_shop_lan_ipv4(*address)) return std::unexpected("Printer IP must be on the shop LAN (10/172/192.168)");
  return LanPrinterTarget{*address, std::string(trimmed) + ":" + std::to_string(port)};
}

}  // namespace zelk
