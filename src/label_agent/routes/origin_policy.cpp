#include "label_agent/routes/origin_policy.h"

#include <algorithm>

#include "build_settings.h"
#include "support/text.h"

namespace zelk {
namespace {

bool is_loopback_origin(std::string_view origin) {
  for (std::string_view base : {std::string_view("http://127.0.0.1"), std::string_view("http://localhost")}) {
    if (origin == base) return true;
    if (origin.starts_with(base) && origin.size() > base.size() && origin[base.size()] == ':') return true;
  }
  return false;
}

// Header values may hold visible ASCII, space and tab; anything else would corrupt the reply.
bool writable_header_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 0x20 && byte <= 0x7E);
  });
}

// The CORS headers and the one a reply puts before them (its Content-Type): a list made with
// this room is never moved while a reply is built.
constexpr std::size_t CORS_HEADER_ROOM = 7;

// The five CORS headers after Access-Control-Allow-Origin, the same for every reply.
void append_fixed_cors_headers(std::vector<HttpHeader>& headers) {
  headers.push_back({"Access-Control-Allow-Methods", "GET, PUT, POST, OPTIONS"});
  headers.push_back({"Access-Control-Allow-Headers", "Content-Type, Access-Control-Request-Private-Network"});
  headers.push_back({"Access-Control-Allow-Private-Network", "true"});
  headers.push_back({"Access-Control-Max-Age", "86400"});
  headers.push_back({"Vary", "Origin"});
}

}  // namespace

std::optional<std::string_view> request_origin(const std::vector<HttpHeader>& headers) {
  for (const auto& header : headers)
    if (ascii_iequals(header.name, "Origin")) return std::string_view(header.value);
  return std::nullopt;
}

bool host_allowed(const std::vector<HttpHeader>& headers, std::uint16_t agent_port) {
  std::optional<std::string_view> host;
  for (const auto& header : headers) {
    if (!ascii_iequals(header.name, "Host")) continue;
    if (host) return false;  // a request with two Host headers is malformed
    host = header.value;
  }
  if (!host) return true;
  std::string_view name = *host;
  if (const auto colon = name.find(':'); colon != std::string_view::npos) {
    if (name.substr(colon + 1) != std::to_string(agent_port)) return false;
    name = name.substr(0, colon);
  }
  return name == "127.0.0.1" || ascii_iequals(name, "localhost");
}

bool origin_allowed(std::optional<std::string_view> origin) {
  if (!origin || origin->empty()) return true;
  return *origin == POS_ORIGIN || origin->ends_with(SHARED_HOST_SUFFIX) || is_loopback_origin(*origin);
}

std::vector<HttpHeader> cors_headers(std::optional<std::string_view> origin) {
  if (!origin_allowed(origin)) return refusal_cors_headers();
  std::vector<HttpHeader> headers;
  headers.reserve(CORS_HEADER_ROOM);
  if (!origin)
    headers.push_back({"Access-Control-Allow-Origin", "*"});
  else if (writable_header_value(*origin))
    headers.push_back({"Access-Control-Allow-Origin", std::string(*origin)});
  append_fixed_cors_headers(headers);
  return headers;
}

std::vector<HttpHeader> refusal_cors_headers() {
  std::vector<HttpHeader> headers;
  headers.reserve(CORS_HEADER_ROOM);
  headers.push_back({"Access-Control-Allow-Origin", "null"});
  append_fixed_cors_headers(headers);
  return headers;
}

}  // namespace zelk
