/*
 * Finds a request's Origin, judges it against the accepted pages and builds the CORS reply headers
 * from that verdict. cors_headers calls origin_allowed itself, so a caller hands it the result of
 * request_origin directly, and a refused origin still gets a set of headers. Nothing is kept
 * between calls.
 */
#include "label_agent/origin_policy.h"

#include <algorithm>

#include "build_settings.h"

namespace zelk {
namespace {

bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// After the base only the end or a colon may follow, so localhost with :8080 passes while a longer
// host name that merely starts with localhost fails.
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

}  // namespace

// The view points into the matched header's value, so it holds only while that vector lives
// unchanged.
std::optional<std::string_view> request_origin(const std::vector<HttpHeader>& headers) {
  for (const auto& header : headers)
    if (ascii_iequals(header.name, "Origin")) return std::string_view(header.value);
  return std::nullopt;
}

bool origin_allowed(std::optional<std::string_view> origin) {
  if (!origin || origin->empty()) return true;
  return *origin == POS_ORIGIN || origin->ends_with(SHARED_HOST_SUFFIX) || is_loopback_origin(*origin);
}

std::vector<HttpHeader> cors_headers(std::optional<std::string_view> origin) {
  std::vector<HttpHeader> headers;
  // The browser compares this value with the page's own origin, so an allowed one is echoed byte
  // for byte.
  if (!origin_allowed(origin))
    headers.push_back({"Access-Control-Allow-Origin", "null"});
  else if (!origin)
    headers.push_back({"Access-Control-Allow-Origin", "*"});
  else if (writable_header_value(*origin))
    headers.push_back({"Access-Control-Allow-Origin", std::string(*origin)});
  headers.push_back({"Access-Control-Allow-Methods", "GET, PUT, POST, OPTIONS"});
  headers.push_back({"Access-Control-Allow-Headers", "Content-Type, Access-Control-Request-Private-Network"});
  headers.push_back({"Access-Control-Allow-Private-Network", "true"});
  headers.push_back({"Access-Control-Max-Age", "86400"});
  // The first header varies with the request's Origin, so a cache must not reuse one page's reply
  // for another.
  headers.push_back({"Vary", "Origin"});
  return headers;
}

}  // namespace zelk
