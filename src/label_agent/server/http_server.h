// The label agent's HTTP/1.1 server on Boost.Beast: one event loop accepts, reads and writes every
// connection, on the thread that runs it. No connection has a thread of its own, so idle and slow
// clients cost a socket and a few kilobytes each, and each is bounded in time (server_limits.h).
//
// The handler runs on the loop's own thread, one request at a time, in the order the requests
// came in whole; while it runs, no connection is read or written, so it must not block. It may
// keep the request and reply later from any thread (a worker's): the reply is carried back to the
// loop, which alone touches connections. A connection waiting for its reply has no deadline, and
// time the loop was held counts against no connection's deadline.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "label_agent/server/http_message.h"
#include "label_agent/server/server_limits.h"

namespace zelk {

struct HttpServerOptions {
  // Decides, from a parsed head, whether the connection reads the body before handing it over.
  std::function<bool(const AgentRequest&)> wants_body;
  // Largest body the connection reads (declared or chunked).
  std::uint64_t max_body_bytes = 0;
  ServerLimits limits;
};

class HttpServer {
 public:
  // Binds host:port (an IPv4 or IPv6 literal) without address reuse across processes. On failure
  // gives the system's description of the error.
  static std::expected<std::unique_ptr<HttpServer>, std::string> bind(const std::string& host, std::uint16_t port,
                                                                      HttpServerOptions options);
  ~HttpServer();

  // Serves on the calling thread: each request goes to handler, which replies through
  // request.respond exactly once, at once or later from any thread. Returns when the listener
  // broke; by then every connection has been closed and the port released. Replies sent after
  // that are dropped, as long as the server object still exists.
  void run(const std::function<void(AgentRequest&)>& handler);

  struct Impl;

 private:
  explicit HttpServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zelk
