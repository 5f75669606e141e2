// The label agent's HTTP/1.1 server on Boost.Beast (synchronous).
//
// One thread accepts connections; each connection gets a thread of its own that reads request
// heads (and, when the router says so, bodies) and queues the requests. next_request() hands them
// to the single agent thread in arrival order. Replies are written by the connection's thread, so
// neither an idle client, a slow sender nor a slow reader ever holds up the agent thread.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "label_agent/http_message.h"

namespace zelk {

struct HttpServerOptions {
  // Decides, from a parsed head, whether the connection reads the body before queueing it.
  std::function<bool(const AgentRequest&)> wants_body;
  // Largest body the connection reads (declared or chunked).
  std::uint64_t max_body_bytes = 0;
};

class HttpServer {
 public:
  // Binds host:port (an IPv4 or IPv6 literal) without address reuse across processes, and starts
  // accepting. On failure gives the system's description of the error.
  static std::expected<std::unique_ptr<HttpServer>, std::string> bind(const std::string& host, std::uint16_t port,
                                                                      HttpServerOptions options);
  ~HttpServer();

  // Blocks until the next request is there; nullopt when the server can deliver no more (the
  // listener broke and has been closed).
  std::optional<AgentRequest> next_request();

  struct Impl;

 private:
  explicit HttpServer(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace zelk
