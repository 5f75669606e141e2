// Which requests the label agent serves, decided from the request's Origin and Host headers, and
// the CORS headers that every reply carries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "label_agent/server/http_message.h"

namespace zelk {

// The value of the first header named "Origin" (ASCII case-insensitive), exactly as received;
// nullopt when there is none.
std::optional<std::string_view> request_origin(const std::vector<HttpHeader>& headers);

// True for: no origin, the empty origin, the POS origin, any origin ending in the shared host
// suffix, and http://127.0.0.1 or http://localhost with or without ":<anything>" after it.
bool origin_allowed(std::optional<std::string_view> origin);

// True when the request names the agent itself: it has no Host header (HTTP/1.0), or exactly one
// whose value is "127.0.0.1" or "localhost" (ASCII letters in any case), alone or followed by ":"
// and the agent's own port in decimal. A page on any other name that resolves to 127.0.0.1 (DNS
// rebinding) sends its own name and is refused, even for same-origin requests that carry no Origin.
bool host_allowed(const std::vector<HttpHeader>& headers, std::uint16_t agent_port);

// The six CORS headers, in reply order. An allowed origin that cannot be written as a header
// value (a byte outside 0x20-0x7E other than tab) leaves out only Access-Control-Allow-Origin.
std::vector<HttpHeader> cors_headers(std::optional<std::string_view> origin);

// The CORS headers of a refused request (whatever its origin): Access-Control-Allow-Origin "null",
// then the other five.
std::vector<HttpHeader> refusal_cors_headers();

}  // namespace zelk
