// HTTP messages as plain data: a header, a request as the label agent's router receives it, and
// the reply it sends back. The window's CORS checks use the same header type.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zelk {

// A header as sent or received: values are bytes, names keep the case they were written in.
struct HttpHeader {
  std::string name;
  std::string value;
};

struct AgentResponse {
  unsigned status = 200;
  std::vector<HttpHeader> headers;  // written in this order, before the server's own
  std::string body;
};

struct AgentRequest {
  std::string method;                   // the method token as received
  std::string target;                   // the request target as received, not decoded
  std::vector<HttpHeader> headers;      // in the order received, raw values
  std::optional<std::uint64_t> content_length;  // the declared body length, if any
  bool chunked = false;                 // the body is sent in chunked transfer coding
  std::uint16_t local_port = 0;         // the agent's port that the connection came in on
  // The body, when the connection read it before the request was queued: its bytes, or the
  // description of why it could not be read. Empty when it was not read.
  std::optional<std::expected<std::string, std::string>> body;
  // Sends the reply, from any thread. The router calls it exactly once per request.
  std::function<void(AgentResponse)> respond;
};

}  // namespace zelk
