// Which web pages the label agent serves, decided from the request's Origin header, and the CORS
// headers that every reply carries.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "label_agent/agent_request.h"

namespace zelk {

// The value of the first header named "Origin" (ASCII case-insensitive), exactly as received;
// nullopt when there is none.
std::optional<std::string_view> request_origin(const std::vector<HttpHeader>& headers);

// True for: no origin, the empty origin, the POS origin, any origin ending in the shared host
// suffix, and http://127.0.0.1 or http://localhost with or without ":<anything>" after it.
bool origin_allowed(std::optional<std::string_view> origin);

// The six CORS headers, in reply order. An allowed origin that cannot be written as a header
// value (a byte outside 0x20-0x7E other than tab) leaves out only Access-Control-Allow-Origin.
std::vector<HttpHeader> cors_headers(std::optional<std::string_view> origin);

}  // namespace zelk
