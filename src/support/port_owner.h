// Which program listens on a loopback TCP port, for the diagnosis report: when the label agent's
// port is taken, support needs the name of what took it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zelk {

struct PortOwner {
  std::uint32_t pid = 0;  // 0 when the listening socket was found but not its process
  std::string program;    // the program's name, or empty when it could not be read
};

// The program listening on TCP port (IPv4 or IPv6, any local address), or nullopt when nothing
// listens there. Linux reads /proc/net/tcp{,6} and the processes' descriptors (only the user's own
// processes can be seen without privileges); Windows asks GetExtendedTcpTable.
std::optional<PortOwner> find_port_listener(std::uint16_t port);

}  // namespace zelk
