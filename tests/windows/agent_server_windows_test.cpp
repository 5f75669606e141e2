// No socket of the agent or of a receipt send may be inherited by a child process.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "desktop/receipt/lan_printer.h"
#include "loopback_listener.h"
#include "test_support.h"

namespace zelk {
namespace {

struct FoundSocket {
  std::uintptr_t handle;
  bool inheritable;
};

// This process's sockets bound to local_port or connected to peer_port, found by trying every
// handle value a process of this size uses.
std::vector<FoundSocket> sockets_on(std::uint16_t local_port, std::uint16_t peer_port) {
  std::vector<FoundSocket> found;
  for (std::uintptr_t value = 4; value < (1u << 16); value += 4) {
    const auto s = static_cast<SOCKET>(value);
    sockaddr_in local{}, peer{};
    int local_length = sizeof local, peer_length = sizeof peer;
    const bool on_local = getsockname(s, reinterpret_cast<sockaddr*>(&local), &local_length) == 0 &&
                          local.sin_family == AF_INET && ntohs(local.sin_port) == local_port;
    const bool on_peer = getpeername(s, reinterpret_cast<sockaddr*>(&peer), &peer_length) == 0 &&
                         peer.sin_family == AF_INET && ntohs(peer.sin_port) == peer_port;
    if (!on_local && !on_peer) continue;
    DWORD flags = 0;
    if (!GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) continue;
    found.push_back({value, (flags & HANDLE_FLAG_INHERIT) != 0});
  }
  return found;
}

TEST(AgentServer, NoneOfTheAgentsOrTheReceiptsSocketsIsInheritable) {
  const std::uint16_t port = start_test_agent(SharedPrinterName(""));
  // A kept-alive connection: the agent holds an accepted socket.
  const auto client = connect_loopback(port);
  ASSERT_GE(client, 0);
  ASSERT_TRUE(send_all(client, "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  ASSERT_TRUE(read_until(client, "\"labels\":true}").ends_with("\"labels\":true}"));

  // A receipt send held up by a printer that stops reading.
  const std::uint16_t printer_port = free_loopback_port();
  LoopbackListener printer("127.0.0.1", printer_port, 16, 4096);
  ASSERT_TRUE(printer.listening());
  std::thread sender([printer_port] { (void)send_to_lan_printer("127.0.0.1", printer_port, std::string(16 << 20, 'r')); });
  const auto printer_side = printer.accept_one();
  ASSERT_NE(printer_side, -1);

  // The agent's listener and connection (local port), and the receipt socket (peer port).
  auto program = sockets_on(port, 0);
  for (const auto& s : sockets_on(0, printer_port)) program.push_back(s);
  EXPECT_EQ(program.size(), 3u) << "expected the listener, one connection and one receipt socket";
  for (const auto& s : program) EXPECT_FALSE(s.inheritable) << "socket handle " << s.handle << " is inheritable";

  close_socket(printer_side);  // ends the receipt send
  sender.join();
  close_socket(client);
}

}  // namespace
}  // namespace zelk
