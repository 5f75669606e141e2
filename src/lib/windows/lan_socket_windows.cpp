/*
 * Delivers one block of bytes to an IPv4 address over a TCP connection opened just for it. The
 * send makes sure Winsock is started, opens a guarded socket, connects within a time limit, then
 * writes until nothing is left. The socket is non-blocking only while connecting; the write loop
 * depends on it being blocking again.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <climits>
#include <cstring>

#include "lib/lan_socket.h"
#include "support/system_error.h"

namespace zelk {
namespace {

// Winsock is started once for the life of the process; gives WSAStartup's error code or 0.
int start_winsock() {
  // A local static is initialized once even when threads race here. The result is kept, so a
  // failed start is reported again, not retried.
  static const int result = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data);
  }();
  return result;
}

// Closes the socket on every path out of a send.
class SocketGuard {
 public:
  explicit SocketGuard(SOCKET s) : socket_(s) {}
  ~SocketGuard() {
    if (socket_ != INVALID_SOCKET) ::closesocket(socket_);
  }
  // A copy would close the same handle twice.
  SocketGuard(const SocketGuard&) = delete;
  SocketGuard& operator=(const SocketGuard&) = delete;
  SOCKET get() const { return socket_; }

 private:
  SOCKET socket_;
};

std::expected<void, std::string> set_non_blocking(SOCKET s, bool on) {
  u_long mode = on ? 1 : 0;
  if (::ioctlsocket(s, FIONBIO, &mode) != 0) return std::unexpected(system_error_text(last_socket_error()));
  return {};
}

// Connects within LAN_CONNECT_TIMEOUT_MS: a non-blocking connect and one bounded wait. Gives the
// cause alone.
std::expected<void, std::string> connect_with_timeout(SOCKET s, const sockaddr_in& to) {
  if (auto set = set_non_blocking(s, true); !set) return set;
  // On a non-blocking socket WSAEWOULDBLOCK means the connect is under way; another error is
  // final.
  if (::connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 &&
      last_socket_error() != WSAEWOULDBLOCK)
    return std::unexpected(system_error_text(last_socket_error()));

  WSAPOLLFD waiting{s, POLLWRNORM, 0};
  const int ready = ::WSAPoll(&waiting, 1, LAN_CONNECT_TIMEOUT_MS);
  if (ready == SOCKET_ERROR) return std::unexpected(system_error_text(last_socket_error()));

  int error = 0;
  int length = sizeof error;
  if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0)
    return std::unexpected(system_error_text(last_socket_error()));
  // Older Windows releases let WSAPoll miss a failed connect; the socket's own error still tells.
  if (error != 0) return std::unexpected(system_error_text(error));
  // Tested after the socket's own error, so a refused connection that WSAPoll missed is not
  // reported as a timeout.
  if (ready == 0) return std::unexpected("connection timed out");
  // The send timeout applies to blocking calls only, and the write loop would treat WSAEWOULDBLOCK
  // as a failure.
  return set_non_blocking(s, false);
}

}  // namespace

std::expected<void, std::string> send_over_tcp(const Ipv4Address& address, std::uint16_t port,
                                               const std::string& addr_text, std::string_view data) {
  if (const int started = start_winsock(); started != 0)
    return std::unexpected("Connect " + addr_text + ": " + system_error_text(started));

  sockaddr_in to{};
  to.sin_family = AF_INET;
  std::memcpy(&to.sin_addr.s_addr, address.data(), address.size());  // already in network order
  to.sin_port = htons(port);

  const SocketGuard socket(
      ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT));
  if (socket.get() == INVALID_SOCKET)
    return std::unexpected("Connect " + addr_text + ": " + system_error_text(last_socket_error()));
  if (auto connected = connect_with_timeout(socket.get(), to); !connected)
    return std::unexpected("Connect " + addr_text + ": " + connected.error());

  // Windows takes this option as a DWORD of milliseconds. It limits each send call, not the whole
  // transfer.
  const DWORD send_timeout = LAN_SEND_TIMEOUT_MS;
  if (::setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&send_timeout),
                   sizeof send_timeout) != 0)
    return std::unexpected(system_error_text(last_socket_error()));

  while (!data.empty()) {
    // send takes an int length: 3,000,000,000 bytes are offered as 2,147,483,647 first, leaving
    // 852,516,353 if all are taken.
    const int chunk = data.size() > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(data.size());
    const int sent = ::send(socket.get(), data.data(), chunk, 0);
    if (sent == SOCKET_ERROR && last_socket_error() == WSAEINTR) continue;
    if (sent == SOCKET_ERROR)
      return std::unexpected("Write " + addr_text + ": " + system_error_text(last_socket_error()));
    if (sent == 0) return std::unexpected("Write " + addr_text + ": failed to write whole buffer");
    // A send may take only part: if 600 of 1000 bytes go, the next round offers the remaining 400.
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  // The local stack has taken all the bytes; this does not prove that the peer received them.
  return {};
}

}  // namespace zelk
