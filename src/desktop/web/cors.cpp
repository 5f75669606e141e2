/*
 * Applies the browser's side of the CORS protocol to header lists, with no state and no input or
 * output of its own. Before sending, needs_preflight decides whether permission must be asked and
 * preflight_headers words the question; afterwards check_preflight and check_response judge the
 * answers and exposed_response_headers picks what the page may read. The asking and the judging
 * both take their names from unsafe_request_header_names, so the two stay in step. Header names
 * are compared without regard to case, but methods exactly, so callers pass methods through
 * normalize_method first.
 */
#include "desktop/web/cors.h"

#include <algorithm>
#include <array>

#include "support/text.h"

namespace zelk::cors {
namespace {

// Changes ASCII letters only, independent of the locale; other bytes pass through unchanged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), lower);
  return out;
}


bool starts_with_name(std::string_view name, std::string_view prefix) {
  return name.size() >= prefix.size() && ascii_iequals(name.substr(0, prefix.size()), prefix);
}

// The items of a comma-separated header value, trimmed; empty items are left out.
std::vector<std::string> list_items(const std::optional<std::string>& value) {
  std::vector<std::string> items;
  if (!value) return items;
  std::string_view rest = *value;
  while (true) {
    const auto comma = rest.find(',');
    // When no comma is left, comma is npos and substr takes the whole remainder, so the last item
    // is handled before the loop ends. "GET, ,PUT" gives "GET" and "PUT".
    const auto item = trim_blanks(rest.substr(0, comma));
    if (!item.empty()) items.emplace_back(item);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return items;
}

bool contains_name(const std::vector<std::string>& items, std::string_view name) {
  return std::any_of(items.begin(), items.end(), [&](const std::string& item) { return ascii_iequals(item, name); });
}

// Case matters here, unlike in contains_name: this one is for methods and for the "*" wildcard.
bool contains_exact(const std::vector<std::string>& items, std::string_view text) {
  return std::find(items.begin(), items.end(), text) != items.end();
}

// Takes an unsigned char so that bytes from 0x80 up are not mistaken for control characters; they
// pass, and so does a tab.
bool cors_unsafe_byte(unsigned char b) {
  constexpr std::string_view UNSAFE = "\"():<>?@[\\]{}";
  return (b < 0x20 && b != '\t') || b == 0x7F || UNSAFE.find(static_cast<char>(b)) != std::string_view::npos;
}

bool no_unsafe_byte(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) { return cors_unsafe_byte(static_cast<unsigned char>(c)); });
}

bool language_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
           std::string_view(" *,-.;=").find(c) != std::string_view::npos;
  });
}

// The byte check covers the parameters too, the type check only the part before the semicolon.
// "Text/Plain; charset=utf-8" passes, the same with a quoted charset fails on the quote, and
// "application/json" fails on its type.
bool simple_content_type(std::string_view value) {
  if (!no_unsafe_byte(value)) return false;
  const std::string essence = lowered(trim_blanks(value.substr(0, value.find(';'))));
  return essence == "application/x-www-form-urlencoded" || essence == "multipart/form-data" || essence == "text/plain";
}

// "bytes=" first "-" [last], as a page's Range header for one simple range.
bool simple_range(std::string_view value) {
  constexpr std::string_view PREFIX = "bytes=";
  if (value.substr(0, PREFIX.size()) != PREFIX) return false;
  value.remove_prefix(PREFIX.size());
  const auto dash = value.find('-');
  // A range must name its first byte, so "bytes=-5" is refused here.
  if (dash == 0 || dash == std::string_view::npos) return false;
  const auto digits = [](std::string_view s) { return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }); };
  // An empty text counts as digits, which lets the open-ended "bytes=5-" pass. "bytes=0-1,3-4"
  // fails because the part after the first dash contains a comma.
  return digits(value.substr(0, dash)) && digits(value.substr(dash + 1));
}

// Says whether a header can go out without a preflight. The value counts as much as the name: one
// longer than 128 bytes is refused whatever its name, and a name not listed here is refused
// whatever its value.
bool safelisted_request_header(std::string_view name, std::string_view value) {
  if (value.size() > 128) return false;
  if (ascii_iequals(name, "accept")) return no_unsafe_byte(value);
  if (ascii_iequals(name, "accept-language") || ascii_iequals(name, "content-language")) return language_value(value);
  if (ascii_iequals(name, "content-type")) return simple_content_type(value);
  if (ascii_iequals(name, "range")) return simple_range(value);
  return false;
}

constexpr std::array<std::string_view, 3> SIMPLE_METHODS = {"GET", "HEAD", "POST"};

// Compares exactly, so "get" would not count as simple unless it was normalized beforehand.
bool simple_method(std::string_view method) {
  return std::find(SIMPLE_METHODS.begin(), SIMPLE_METHODS.end(), method) != SIMPLE_METHODS.end();
}

std::string not_allowed_origin(std::string_view origin, int status) {
  return "Origin " + std::string(origin) + " is not allowed by Access-Control-Allow-Origin. Status code: " +
         std::to_string(status);
}

}  // namespace

// Joins repeated headers in order with a comma and a space, and returns nullopt only when the name
// is absent. As a result an Access-Control-Allow-Origin sent twice reads as "a, a" and matches no
// single origin in check_response.
std::optional<std::string> header_value(const Headers& headers, std::string_view name) {
  std::optional<std::string> out;
  for (const auto& header : headers) {
    if (!ascii_iequals(header.name, name)) continue;
    if (out) {
      *out += ", ";
      *out += header.value;
    } else {
      out = header.value;
    }
  }
  return out;
}

// Serves for both methods and header names. Spaces, colons, control characters and bytes outside
// ASCII all fail, as does an empty text.
bool valid_token(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  });
}

bool forbidden_method(std::string_view method) {
  return ascii_iequals(method, "CONNECT") || ascii_iequals(method, "TRACE") || ascii_iequals(method, "TRACK");
}

// Only these six are put in capitals. "patch" stays "patch", and an agent that allows "PATCH" then
// does not match it, because check_preflight compares exactly.
std::string normalize_method(std::string_view method) {
  for (const std::string_view known : {"DELETE", "GET", "HEAD", "OPTIONS", "POST", "PUT"}) {
    if (ascii_iequals(method, known)) return std::string(known);
  }
  return std::string(method);
}

// For most names the value plays no part; it is looked at only for the three method-override
// headers.
bool forbidden_request_header(std::string_view name, std::string_view value) {
  static constexpr std::string_view FORBIDDEN[] = {
      "accept-charset", "accept-encoding", "access-control-request-headers", "access-control-request-method",
      "connection", "content-length", "cookie", "cookie2", "date", "dnt", "expect", "host", "keep-alive",
      "origin", "referer", "set-cookie", "te", "trailer", "transfer-encoding", "upgrade", "via"};
  if (std::any_of(std::begin(FORBIDDEN), std::end(FORBIDDEN), [&](std::string_view f) { return ascii_iequals(name, f); })) {
    return true;
  }
  if (starts_with_name(name, "proxy-") || starts_with_name(name, "sec-")) return true;
  if (ascii_iequals(name, "x-http-method") || ascii_iequals(name, "x-http-method-override") ||
      ascii_iequals(name, "x-method-override")) {
    // The value may list several methods and one forbidden entry is enough: "GET, TRACE" is
    // refused, "PUT" is not.
    const auto methods = list_items(std::string(value));
    return std::any_of(methods.begin(), methods.end(), [](const std::string& m) { return forbidden_method(m); });
  }
  return false;
}

// Returns lowercase names, sorted and without duplicates, which is the form preflight_headers
// sends.
std::vector<std::string> unsafe_request_header_names(const Headers& headers) {
  std::vector<std::string> unsafe;
  std::vector<std::string> safelisted;
  std::size_t safelisted_size = 0;
  for (const auto& header : headers) {
    if (safelisted_request_header(header.name, header.value)) {
      safelisted.push_back(lowered(header.name));
      // Each value may pass the 128-byte limit and the sum still be too much: eight of 128 bytes
      // make 1024 and stay safelisted, a ninth makes 1152 and turns all of them unsafe.
      safelisted_size += header.value.size();
    } else {
      unsafe.push_back(lowered(header.name));
    }
  }
  // Safelisted values that are too large together make those headers unsafe as well.
  if (safelisted_size > 1024) unsafe.insert(unsafe.end(), safelisted.begin(), safelisted.end());
  // unique removes only neighbouring duplicates, so the sort has to come first.
  std::sort(unsafe.begin(), unsafe.end());
  unsafe.erase(std::unique(unsafe.begin(), unsafe.end()), unsafe.end());
  return unsafe;
}

bool needs_preflight(std::string_view method, const Headers& headers) {
  return !simple_method(method) || !unsafe_request_header_names(headers).empty();
}

// Takes the method and headers of the request to come, not of the OPTIONS message itself.
Headers preflight_headers(std::string_view origin, std::string_view method, const Headers& headers) {
  Headers out{{"Accept", "*/*"}, {"Origin", std::string(origin)}, {"Access-Control-Request-Method", std::string(method)}};
  const auto unsafe = unsafe_request_header_names(headers);
  if (!unsafe.empty()) {
    std::string joined;
    // The names are joined by a comma without a space: a JSON content type together with X-Id
    // gives "content-type,x-id". A DELETE with no such headers leaves the line out altogether.
    for (const auto& name : unsafe) joined += (joined.empty() ? "" : ",") + name;
    out.push_back({"Access-Control-Request-Headers", joined});
  }
  return out;
}

std::expected<void, std::string> check_response(int status, const Headers& answer, std::string_view origin,
                                                bool include_credentials) {
  const auto allowed = header_value(answer, "Access-Control-Allow-Origin");
  if (!allowed) return std::unexpected(not_allowed_origin(origin, status));
  // The wildcard counts only without credentials. With them "*" falls through to the comparison
  // below and is refused, as it differs from the origin.
  if (!include_credentials && *allowed == "*") return {};
  if (*allowed != origin) return std::unexpected(not_allowed_origin(origin, status));
  if (!include_credentials) return {};
  // An absent header compares unequal to "true" as well, so it is refused the same way, and so is
  // "True".
  if (header_value(answer, "Access-Control-Allow-Credentials") != "true") {
    return std::unexpected(std::string(R"(Credentials flag is true, but Access-Control-Allow-Credentials is not "true".)"));
  }
  return {};
}

std::expected<void, std::string> check_preflight(int status, const Headers& answer, std::string_view origin,
                                                 std::string_view method, const Headers& headers,
                                                 bool include_credentials) {
  // The origin is judged before the status, so an error answer without CORS headers is reported as
  // a refused origin. The status is nevertheless part of that message.
  if (auto access = check_response(status, answer, origin, include_credentials); !access) return access;
  if (status < 200 || status > 299) {
    return std::unexpected("Preflight response is not successful. Status code: " + std::to_string(status));
  }
  const auto methods = list_items(header_value(answer, "Access-Control-Allow-Methods"));
  const bool any_method = !include_credentials && contains_exact(methods, "*");
  // GET, HEAD and POST pass even if the agent does not list them; another method must be listed
  // exactly or be covered by the wildcard, which credentials switch off.
  if (!simple_method(method) && !contains_exact(methods, method) && !any_method) {
    return std::unexpected("Method " + std::string(method) + " is not allowed by Access-Control-Allow-Methods.");
  }
  const auto names = list_items(header_value(answer, "Access-Control-Allow-Headers"));
  const bool any_header = !include_credentials && contains_exact(names, "*");
  const auto refused = [](std::string_view name) {
    return std::unexpected("Request header field " + std::string(name) + " is not allowed by Access-Control-Allow-Headers.");
  };
  // The wildcard never covers Authorization.
  for (const auto& header : headers) {
    // Checked apart from the loop below, where any_header would let it through.
    if (ascii_iequals(header.name, "authorization") && !contains_name(names, "authorization")) return refused(header.name);
  }
  // Safelisted headers are not in this list, so the agent need not name them unless their combined
  // size made them unsafe.
  for (const auto& name : unsafe_request_header_names(headers)) {
    if (!contains_name(names, name) && !any_header) return refused(name);
  }
  return {};
}

Headers exposed_response_headers(const Headers& answer, bool include_credentials) {
  static constexpr std::string_view SAFELISTED[] = {"cache-control", "content-language", "content-length",
                                                    "content-type", "expires", "last-modified", "pragma"};
  const auto exposed = list_items(header_value(answer, "Access-Control-Expose-Headers"));
  const bool expose_all = !include_credentials && contains_exact(exposed, "*");
  Headers out;
  for (const auto& header : answer) {
    // Comes before the exposure test, so that neither a wildcard nor an explicit listing by the
    // agent lets the page read cookies.
    if (ascii_iequals(header.name, "set-cookie") || ascii_iequals(header.name, "set-cookie2")) continue;
    const bool safelisted = std::any_of(std::begin(SAFELISTED), std::end(SAFELISTED),
                                        [&](std::string_view s) { return ascii_iequals(header.name, s); });
    // Headers are kept in their order with their own spelling, and repeated ones remain separate
    // entries.
    if (safelisted || expose_all || contains_name(exposed, header.name)) out.push_back(header);
  }
  return out;
}

}  // namespace zelk::cors
