#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "desktop/receipt/lan_socket.h"
#include "support/system_error.h"

namespace zelk {
namespace {

// Closes the descriptor on every path out of a send.
class SocketGuard {
 public:
  explicit SocketGuard(int fd) : fd_(fd) {}
  ~SocketGuard() {
    if (fd_ >= 0) ::close(fd_);
  }
  SocketGuard(const SocketGuard&) = delete;
  SocketGuard& operator=(const SocketGuard&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Connects within LAN_CONNECT_TIMEOUT_MS. The connect runs non-blocking so that the wait can be
// bounded; poll (not select) so that descriptor numbers above 1024 work. Gives the cause alone.
std::expected<void, std::string> connect_with_timeout(int fd, const sockaddr_in& to) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return std::unexpected(system_error_text(errno));
  // EINTR leaves the connect running in the background, like EINPROGRESS.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS &&
      errno != EINTR)
    return std::unexpected(system_error_text(errno));

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(LAN_CONNECT_TIMEOUT_MS);
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return std::unexpected("connection timed out");
    pollfd waiting{fd, POLLOUT, 0};
    const int ready = ::poll(&waiting, 1, static_cast<int>(left));
    if (ready > 0) break;
    if (ready == 0) return std::unexpected("connection timed out");
    if (errno != EINTR) return std::unexpected(system_error_text(errno));
  }

  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return std::unexpected(system_error_text(errno));
  if (error != 0) return std::unexpected(system_error_text(error));
  if (::fcntl(fd, F_SETFL, flags) < 0) return std::unexpected(system_error_text(errno));
  return {};
}

// The end of a send on a connected descriptor.
class PosixSentSocket final : public SentSocket {
 public:
  explicit PosixSentSocket(int fd) : fd_(fd) {}

  std::expected<void, int> shutdown_send() override {
    if (::shutdown(fd_, SHUT_WR) != 0) return std::unexpected(errno);
    return {};
  }

  std::expected<Arrival, int> wait_and_discard(int timeout_ms) override {
    pollfd waiting{fd_, POLLIN, 0};
    const int ready = ::poll(&waiting, 1, timeout_ms);
    if (ready < 0) return errno == EINTR ? Arrival::NOTHING : std::expected<Arrival, int>(std::unexpected(errno));
    if (ready == 0) return Arrival::NOTHING;
    char discarded[4096];
    const ssize_t got = ::recv(fd_, discarded, sizeof discarded, MSG_DONTWAIT);
    if (got > 0) return Arrival::BYTES;
    if (got == 0) return Arrival::CLOSED;
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) return Arrival::NOTHING;
    return std::unexpected(errno);
  }

  // SIOCOUTQ: bytes written but not yet acknowledged by the printer (the FIN counts as one once
  // the sending side is shut down).
  std::optional<std::uint64_t> unacknowledged_bytes() override {
    int queued = 0;
    if (::ioctl(fd_, SIOCOUTQ, &queued) != 0 || queued < 0) return std::nullopt;
    return static_cast<std::uint64_t>(queued);
  }

 private:
  int fd_;
};

// Opens a socket connected to address:port with the send timeout set; gives the cause of a
// failure in its full message.
std::expected<int, std::string> open_printer_connection(const Ipv4Address& address, std::uint16_t port,
                                                        const std::string& addr_text, SocketGuard& guard) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  std::memcpy(&to.sin_addr.s_addr, address.data(), address.size());  // already in network order
  to.sin_port = htons(port);
  if (guard.fd() < 0) return std::unexpected("Connect " + addr_text + ": " + system_error_text(errno));
  if (auto connected = connect_with_timeout(guard.fd(), to); !connected)
    return std::unexpected("Connect " + addr_text + ": " + connected.error());
  const timeval send_timeout{LAN_SEND_TIMEOUT_MS / 1000, (LAN_SEND_TIMEOUT_MS % 1000) * 1000};
  if (::setsockopt(guard.fd(), SOL_SOCKET, SO_SNDTIMEO, &send_timeout, sizeof send_timeout) != 0)
    return std::unexpected(system_error_text(errno));
  return guard.fd();
}

// Sends every byte, or gives "Write {addr}: {cause}".
std::expected<void, std::string> send_all_bytes(int fd, const std::string& addr_text, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL: a printer that resets the connection must give an error, not SIGPIPE.
    const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0) {
      // On a blocking socket EAGAIN means the send timeout ran out; say so, as Windows does.
      const int error = errno == EAGAIN || errno == EWOULDBLOCK ? ETIMEDOUT : errno;
      return std::unexpected("Write " + addr_text + ": " + system_error_text(error));
    }
    if (sent == 0) return std::unexpected("Write " + addr_text + ": failed to write whole buffer");
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return {};
}

// Waits until the deadline for a byte that is_answer accepts.
std::expected<unsigned char, std::string> read_answer(int fd, const std::string& addr_text,
                                                      std::chrono::steady_clock::time_point deadline,
                                                      bool (*is_answer)(unsigned char)) {
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return std::unexpected(no_answer_text(addr_text));
    pollfd waiting{fd, POLLIN, 0};
    const int ready = ::poll(&waiting, 1, static_cast<int>(left));
    if (ready < 0 && errno != EINTR) return std::unexpected("Read " + addr_text + ": " + system_error_text(errno));
    if (ready <= 0) continue;
    unsigned char got[64];
    const ssize_t count = ::recv(fd, got, sizeof got, MSG_DONTWAIT);
    if (count == 0) return std::unexpected(no_answer_text(addr_text));
    if (count < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return std::unexpected("Read " + addr_text + ": " + system_error_text(errno));
    }
    for (ssize_t i = 0; i < count; ++i)
      if (is_answer(got[i])) return got[i];
  }
}

}  // namespace

std::expected<std::string, std::string> ask_over_tcp(const Ipv4Address& address, std::uint16_t port,
                                                     const std::string& addr_text,
                                                     const std::vector<std::string>& requests, int answer_timeout_ms,
                                                     bool (*is_answer)(unsigned char)) {
  SocketGuard socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP));
  const auto fd = open_printer_connection(address, port, addr_text, socket);
  if (!fd) return std::unexpected(fd.error());
  std::string answers;
  for (const auto& request : requests) {
    if (auto written = send_all_bytes(*fd, addr_text, request); !written) return std::unexpected(written.error());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(answer_timeout_ms);
    const auto answer = read_answer(*fd, addr_text, deadline, is_answer);
    if (!answer) return std::unexpected(answer.error());
    answers.push_back(static_cast<char>(*answer));
  }
  return answers;
}

std::expected<void, std::string> send_over_tcp(const Ipv4Address& address, std::uint16_t port,
                                               const std::string& addr_text, std::string_view data) {
  SocketGuard socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP));
  if (auto opened = open_printer_connection(address, port, addr_text, socket); !opened)
    return std::unexpected(opened.error());
  if (auto written = send_all_bytes(socket.fd(), addr_text, data); !written) return written;
  PosixSentSocket sent(socket.fd());
  return finish_lan_send(sent, addr_text);
}

}  // namespace zelk
