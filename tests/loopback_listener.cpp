/*
 * Opens a TCP listener on a given IPv4 address, hands out its connections and reads bytes from
 * them, with Winsock or POSIX sockets. The constructor binds and listens, accept_one waits for a
 * peer, and read_all or read_exactly drain the connection it returns. Sockets travel as
 * std::intptr_t, with -1 for none. The destructor closes just the listening socket, so an accepted
 * connection is the caller's to close.
 */
#include "loopback_listener.h"

#include <vector>

#include "test_support.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#endif

namespace zelk {
namespace {

#ifdef _WIN32
using socket_t = SOCKET;
#else
using socket_t = int;
#endif

socket_t as_socket(std::intptr_t fd) { return static_cast<socket_t>(fd); }

}  // namespace

LoopbackListener::LoopbackListener(const std::string& ip, std::uint16_t port, int backlog, int receive_buffer) {
  const socket_t fd = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  if (::inet_pton(AF_INET, ip.c_str(), &addr.sin_addr) != 1) {
    close_socket(static_cast<std::intptr_t>(fd));
    return;
  }
  // Set before listen, as accepted sockets inherit the size and TCP settles its window scaling
  // during the handshake.
  if (receive_buffer > 0)
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&receive_buffer), sizeof receive_buffer);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, backlog) != 0) {
    close_socket(static_cast<std::intptr_t>(fd));
    return;
  }
  // Stored only once listen has succeeded; the failure paths above close the socket themselves.
  listener_ = static_cast<std::intptr_t>(fd);
}

LoopbackListener::~LoopbackListener() {
  if (listener_ != -1) close_socket(listener_);
}

std::intptr_t LoopbackListener::accept_one(int timeout_ms) {
#ifdef _WIN32
  WSAPOLLFD p{as_socket(listener_), POLLRDNORM, 0};
  if (::WSAPoll(&p, 1, timeout_ms) <= 0) return -1;
#else
  pollfd p{as_socket(listener_), POLLIN, 0};
  if (::poll(&p, 1, timeout_ms) <= 0) return -1;
#endif
  const socket_t fd = ::accept(as_socket(listener_), nullptr, nullptr);
#ifdef _WIN32
  if (fd == INVALID_SOCKET) return -1;
#else
  if (fd < 0) return -1;
#endif
  return static_cast<std::intptr_t>(fd);
}

// Polls with no wait and accepts nothing, so a pending connection stays in the backlog for
// accept_one.
bool LoopbackListener::has_pending_connection() const {
#ifdef _WIN32
  WSAPOLLFD p{as_socket(listener_), POLLRDNORM, 0};
  return ::WSAPoll(&p, 1, 0) > 0;
#else
  pollfd p{as_socket(listener_), POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
#endif
}

std::string read_all(std::intptr_t connection, std::size_t chunk) {
  std::string out;
  std::vector<char> buf(chunk);
  for (;;) {
    const auto n = ::recv(as_socket(connection), buf.data(), static_cast<int>(buf.size()), 0);
    // An error ends the loop just as the peer's close does, and the bytes read so far are
    // returned.
    if (n <= 0) break;
    out.append(buf.data(), static_cast<std::size_t>(n));
  }
  return out;
}

std::string read_exactly(std::intptr_t connection, std::size_t count) {
  std::string out(count, '\0');
  std::size_t got = 0;
  while (got < count) {
    const auto n = ::recv(as_socket(connection), out.data() + got, static_cast<int>(count - got), 0);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  // Cuts off the unfilled zeros: with count 10 and a peer that closes after 7 bytes, the result
  // has 7.
  out.resize(got);
  return out;
}

}  // namespace zelk
