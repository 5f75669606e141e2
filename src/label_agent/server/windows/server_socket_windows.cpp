#include <winsock2.h>
#include <windows.h>

#include "label_agent/server/server_socket.h"

namespace zelk {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Asio creates sockets with WSASocketW and no flag against inheritance: the listener is made here
// with WSA_FLAG_NO_HANDLE_INHERIT, and each accepted socket (created by Asio for AcceptEx) loses
// its inherit flag before anything else happens to it.
boost::system::error_code open_uninherited_acceptor(tcp::acceptor& acceptor, const tcp::endpoint& endpoint) {
  boost::system::error_code ec;
  const auto protocol = endpoint.protocol();
  const SOCKET s = ::WSASocketW(protocol.family(), SOCK_STREAM, protocol.protocol(), nullptr, 0,
                                WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return {::WSAGetLastError(), boost::system::system_category()};
  acceptor.assign(protocol, s, ec);
  if (ec) {
    ::closesocket(s);
    return ec;
  }
  // Without this, a second copy could bind the same port and take connections from the first.
  acceptor.set_option(asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>(true), ec);
  return ec;
}

// Asio's accept knows the acceptor's protocol itself.
void async_accept_uninherited(tcp::acceptor& acceptor, const tcp& /*protocol*/,
                              std::function<void(boost::system::error_code, tcp::socket)> handler) {
  acceptor.async_accept([handler = std::move(handler)](boost::system::error_code ec, tcp::socket socket) mutable {
    if (!ec && !::SetHandleInformation(reinterpret_cast<HANDLE>(static_cast<SOCKET>(socket.native_handle())), HANDLE_FLAG_INHERIT, 0)) {
      // A connection that could leak into a child is dropped, as one that went away unaccepted.
      boost::system::error_code ignored;
      socket.close(ignored);
      ec = asio::error::connection_aborted;
    }
    // Without it, a reply written while the previous one is unacknowledged waits for the
    // client's delayed acknowledgement.
    if (!ec) {
      boost::system::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
    }
    handler(ec, std::move(socket));
  });
}

}  // namespace zelk
