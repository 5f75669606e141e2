// The browser's side of a cross-origin HTTP request (the Fetch Standard's CORS protocol), for
// requests that the window sends on a page's behalf: which headers a page may set, when a
// preflight is needed and what it asks, whether the server's answers let the page read the
// response, and which response headers the page then sees.
//
// Header names compare without regard to ASCII case; methods compare exactly (after
// normalize_method). Header values are bytes. Pure functions, any thread.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "label_agent/server/http_message.h"

namespace zelk::cors {

using Headers = std::vector<HttpHeader>;

// The values of every header with this name joined with ", ", or nullopt when there is none.
std::optional<std::string> header_value(const Headers& headers, std::string_view name);

// A method or header name: one or more RFC 9110 token characters.
bool valid_token(std::string_view text);
// CONNECT, TRACE and TRACK in any case: a page may not send them.
bool forbidden_method(std::string_view method);
// DELETE, GET, HEAD, OPTIONS, POST and PUT written in any case become upper case; any other
// method stays as written.
std::string normalize_method(std::string_view method);

// A header the page may not set (Origin, Host, Cookie, Content-Length, Sec-*, Proxy-*, ...): the
// browser drops it silently. value matters for the method-override headers.
bool forbidden_request_header(std::string_view name, std::string_view value);

// The lower-case names of the request's headers that are not CORS-safelisted, sorted, without
// repeats.
std::vector<std::string> unsafe_request_header_names(const Headers& headers);

// True when the request must be preceded by a preflight: its method is not GET, HEAD or POST, or
// one of its headers is not CORS-safelisted.
bool needs_preflight(std::string_view method, const Headers& headers);

// The headers of the preflight (an OPTIONS request) for this request from origin.
Headers preflight_headers(std::string_view origin, std::string_view method, const Headers& headers);

// Whether the preflight's answer (status and headers) allows the request. The error says why not.
std::expected<void, std::string> check_preflight(int status, const Headers& answer, std::string_view origin,
                                                 std::string_view method, const Headers& headers,
                                                 bool include_credentials);

// Whether the answer to the request itself may be read by a page of origin. The error says why not.
std::expected<void, std::string> check_response(int status, const Headers& answer, std::string_view origin,
                                                bool include_credentials);

// The answer's headers that the page sees, in the answer's order: the CORS-safelisted ones and
// those the server exposes (Access-Control-Expose-Headers); never Set-Cookie.
Headers exposed_response_headers(const Headers& answer, bool include_credentials);

}  // namespace zelk::cors
