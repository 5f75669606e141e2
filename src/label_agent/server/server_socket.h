// The label agent's listening socket and the connections it accepts, made so that no child
// process the program starts inherits them (a child holding the listener would hold the agent's
// port, and a web content process would hold the agent's connections), and so that replies go out
// at once (no Nagle delay), with as few system calls per connection as the platform allows.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <functional>

namespace zelk {

// Opens the acceptor for the endpoint's protocol, not inherited, and sets the platform's address
// rule: a second process must not be able to bind the same port (Windows: exclusive use; Linux:
// rebinding over TIME_WAIT connections only). Binding and listening are the caller's.
boost::system::error_code open_uninherited_acceptor(boost::asio::ip::tcp::acceptor& acceptor,
                                                    const boost::asio::ip::tcp::endpoint& endpoint);

// Accepts one connection asynchronously; the socket is not inherited from the moment it exists
// (Linux) or before the handler sees it (Windows), and has TCP_NODELAY set. protocol is the one
// the acceptor was opened for. The handler never runs inside this call.
void async_accept_uninherited(boost::asio::ip::tcp::acceptor& acceptor, const boost::asio::ip::tcp& protocol,
                              std::function<void(boost::system::error_code, boost::asio::ip::tcp::socket)> handler);

}  // namespace zelk
