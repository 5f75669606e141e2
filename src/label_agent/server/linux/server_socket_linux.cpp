#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <cerrno>

#include "label_agent/server/server_socket.h"

namespace zelk {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Asio opens sockets with socket() and accepts with accept(), both inheritable: the descriptors
// are made here with SOCK_CLOEXEC instead, so that no fork between creating and flagging them can
// copy them into a child.
boost::system::error_code open_uninherited_acceptor(tcp::acceptor& acceptor, const tcp::endpoint& endpoint) {
  boost::system::error_code ec;
  const auto protocol = endpoint.protocol();
  const int fd = ::socket(protocol.family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, protocol.protocol());
  if (fd < 0) return {errno, boost::system::system_category()};
  acceptor.assign(protocol, fd, ec);
  if (ec) {
    ::close(fd);
    return ec;
  }
  // Only allows rebinding over TIME_WAIT connections; a second listener on the port still fails.
  acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  // Accepted connections inherit TCP_NODELAY from the listener: one call here instead of one per
  // connection.
  if (!ec) acceptor.set_option(tcp::no_delay(true), ec);
  return ec;
}

void async_accept_uninherited(tcp::acceptor& acceptor, const tcp& protocol,
                              std::function<void(boost::system::error_code, tcp::socket)> handler) {
  const int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
    // Nothing waiting: try again once the listener is readable.
    acceptor.async_wait(tcp::acceptor::wait_read,
                        [&acceptor, protocol, handler = std::move(handler)](const boost::system::error_code& ec) mutable {
                          if (ec) {
                            handler(ec, tcp::socket(acceptor.get_executor()));
                            return;
                          }
                          async_accept_uninherited(acceptor, protocol, std::move(handler));
                        });
    return;
  }
  boost::system::error_code ec;
  tcp::socket socket(acceptor.get_executor());
  if (fd < 0) {
    ec.assign(errno, boost::system::system_category());
  } else {
    socket.assign(protocol, fd, ec);
    if (ec) ::close(fd);
  }
  asio::post(acceptor.get_executor(),
             [handler = std::move(handler), ec, socket = std::move(socket)]() mutable { handler(ec, std::move(socket)); });
}

}  // namespace zelk
