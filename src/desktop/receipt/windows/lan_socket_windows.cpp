// SIO_TCP_INFO is declared for Windows 10 1703 (NTDDI_WIN10_RS2) and later; on older releases the
// call fails at run time and the transport does without it.
#define NTDDI_VERSION 0x0A000003
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>

#include <chrono>
#include <climits>
#include <cstring>

#include "desktop/receipt/lan_socket.h"
#include "support/system_error.h"

namespace zelk {
namespace {

// Winsock is started once for the life of the process; gives WSAStartup's error code or 0.
int start_winsock() {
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
  if (ready == 0) return std::unexpected("connection timed out");
  return set_non_blocking(s, false);
}

// The end of a send on a connected socket.
class WinsockSentSocket final : public SentSocket {
 public:
  WinsockSentSocket(SOCKET s, std::uint64_t total) : socket_(s), total_(total) {}

  std::expected<void, int> shutdown_send() override {
    if (::shutdown(socket_, SD_SEND) != 0) return std::unexpected(last_socket_error());
    return {};
  }

  std::expected<Arrival, int> wait_and_discard(int timeout_ms) override {
    WSAPOLLFD waiting{socket_, POLLRDNORM, 0};
    const int ready = ::WSAPoll(&waiting, 1, timeout_ms);
    if (ready == SOCKET_ERROR) return std::unexpected(last_socket_error());
    if (ready == 0) return Arrival::NOTHING;
    // A reset shows as POLLERR. The socket's own error names it; Wine's recv gives 0 after a
    // reset, as if the printer had closed in order, so recv cannot be asked.
    if (waiting.revents & POLLERR) {
      int error = 0;
      int length = sizeof error;
      if (::getsockopt(socket_, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0 || error == 0)
        error = WSAECONNRESET;
      return std::unexpected(error);
    }
    char discarded[4096];
    const int got = ::recv(socket_, discarded, sizeof discarded, 0);
    if (got > 0) return Arrival::BYTES;
    if (got == 0) return Arrival::CLOSED;
    const int error = last_socket_error();
    if (error == WSAEINTR || error == WSAEWOULDBLOCK) return Arrival::NOTHING;
    return std::unexpected(error);
  }

  // SIO_TCP_INFO (Windows 10 1703 and later): bytes never sent plus bytes sent but not yet
  // acknowledged. Retransmitted bytes count once. Where the system does not offer it (older
  // Windows, Wine), the answer is nullopt.
  std::optional<std::uint64_t> unacknowledged_bytes() override {
    DWORD version = 0;
    TCP_INFO_v0 info{};
    DWORD returned = 0;
    if (::WSAIoctl(socket_, SIO_TCP_INFO, &version, sizeof version, &info, sizeof info, &returned, nullptr,
                   nullptr) != 0 ||
        returned < sizeof info)
      return std::nullopt;
    const std::uint64_t retransmitted = info.BytesRetrans;
    const std::uint64_t sent_once = info.BytesOut > retransmitted ? info.BytesOut - retransmitted : 0;
    const std::uint64_t never_sent = total_ > sent_once ? total_ - sent_once : 0;
    return never_sent + info.BytesInFlight;
  }

 private:
  SOCKET socket_;
  std::uint64_t total_;
};

// A new TCP socket, or INVALID_SOCKET (Winsock's error then tells why); Winsock is started first.
SOCKET open_printer_socket() {
  if (const int started = start_winsock(); started != 0) {
    WSASetLastError(started);
    return INVALID_SOCKET;
  }
  return ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

// Connects the socket to address:port and sets the send timeout; gives the full message of a
// failure.
std::expected<void, std::string> open_printer_connection(const Ipv4Address& address, std::uint16_t port,
                                                         const std::string& addr_text, SOCKET s) {
  if (s == INVALID_SOCKET) return std::unexpected("Connect " + addr_text + ": " + system_error_text(last_socket_error()));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  std::memcpy(&to.sin_addr.s_addr, address.data(), address.size());  // already in network order
  to.sin_port = htons(port);
  if (auto connected = connect_with_timeout(s, to); !connected)
    return std::unexpected("Connect " + addr_text + ": " + connected.error());

  const DWORD send_timeout = LAN_SEND_TIMEOUT_MS;
  if (::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&send_timeout), sizeof send_timeout) != 0)
    return std::unexpected(system_error_text(last_socket_error()));
  return {};
}

// Sends every byte, or gives "Write {addr}: {cause}".
std::expected<void, std::string> send_all_bytes(SOCKET s, const std::string& addr_text, std::string_view data) {
  while (!data.empty()) {
    const int chunk = data.size() > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(data.size());
    const int sent = ::send(s, data.data(), chunk, 0);
    if (sent == SOCKET_ERROR && last_socket_error() == WSAEINTR) continue;
    if (sent == SOCKET_ERROR)
      return std::unexpected("Write " + addr_text + ": " + system_error_text(last_socket_error()));
    if (sent == 0) return std::unexpected("Write " + addr_text + ": failed to write whole buffer");
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return {};
}

// Waits until the deadline for a byte that is_answer accepts.
std::expected<unsigned char, std::string> read_answer(SOCKET s, const std::string& addr_text,
                                                      std::chrono::steady_clock::time_point deadline,
                                                      bool (*is_answer)(unsigned char)) {
  const auto read_error = [&addr_text](int error) {
    return std::unexpected("Read " + addr_text + ": " + system_error_text(error));
  };
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return std::unexpected(no_answer_text(addr_text));
    WSAPOLLFD waiting{s, POLLRDNORM, 0};
    const int ready = ::WSAPoll(&waiting, 1, static_cast<int>(left));
    if (ready == SOCKET_ERROR) return read_error(last_socket_error());
    if (ready == 0) continue;
    // A reset shows as POLLERR; Wine's recv would report it as an orderly close.
    if (waiting.revents & POLLERR) {
      int error = 0;
      int length = sizeof error;
      if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0 || error == 0)
        error = WSAECONNRESET;
      return read_error(error);
    }
    unsigned char got[64];
    const int count = ::recv(s, reinterpret_cast<char*>(got), sizeof got, 0);
    if (count == 0) return std::unexpected(no_answer_text(addr_text));
    if (count == SOCKET_ERROR) {
      const int error = last_socket_error();
      if (error == WSAEINTR || error == WSAEWOULDBLOCK) continue;
      return read_error(error);
    }
    for (int i = 0; i < count; ++i)
      if (is_answer(got[i])) return got[i];
  }
}

}  // namespace

std::expected<std::string, std::string> ask_over_tcp(const Ipv4Address& address, std::uint16_t port,
                                                     const std::string& addr_text,
                                                     const std::vector<std::string>& requests, int answer_timeout_ms,
                                                     bool (*is_answer)(unsigned char)) {
  const SocketGuard socket(open_printer_socket());
  if (auto opened = open_printer_connection(address, port, addr_text, socket.get()); !opened)
    return std::unexpected(opened.error());
  std::string answers;
  for (const auto& request : requests) {
    if (auto written = send_all_bytes(socket.get(), addr_text, request); !written)
      return std::unexpected(written.error());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(answer_timeout_ms);
    const auto answer = read_answer(socket.get(), addr_text, deadline, is_answer);
    if (!answer) return std::unexpected(answer.error());
    answers.push_back(static_cast<char>(*answer));
  }
  return answers;
}

std::expected<void, std::string> send_over_tcp(const Ipv4Address& address, std::uint16_t port,
                                               const std::string& addr_text, std::string_view data) {
  const SocketGuard socket(open_printer_socket());
  if (auto opened = open_printer_connection(address, port, addr_text, socket.get()); !opened) return opened;
  const std::uint64_t total = data.size();
  if (auto written = send_all_bytes(socket.get(), addr_text, data); !written) return written;
  WinsockSentSocket sent(socket.get(), total);
  return finish_lan_send(sent, addr_text);
}

}  // namespace zelk
