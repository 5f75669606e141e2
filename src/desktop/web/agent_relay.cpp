/*
 * Turns the JSON text a page sends into a checked AgentRelayRequest, and the agent's HTTP answer
 * into the JSON the page gets back. decode_relay_request runs first and stops at the first fault,
 * so a request that comes out of it has a normalized method, an address on the agent and headers
 * already filtered. The client then passes a preflight answer to relay_preflight_refusal and the
 * final answer to relay_answer_json, which apply the rules in cors.cpp. Failures travel as text in
 * std::unexpected until one of the relay functions or the client wraps them with
 * relay_failure_json. Nothing here keeps state between calls.
 */
#include "desktop/web/agent_relay.h"

#include "json/tree.h"
#include "json/writer.h"
#include "label_agent/routes/origin_policy.h"
#include "desktop/web/url.h"
#include "support/base64.h"
#include "support/text.h"

namespace zelk {
namespace {

using json::JsonValue;

// A browser's byte string: every character of the UTF-8 text at most U+00FF, one byte each.
std::optional<std::string> to_bytes(std::string_view utf8) {
  // Undoes the UTF-8 encoding that carried the bytes through JSON: the two bytes C3 A9 (U+00E9)
  // become the single byte E9, while U+20AC has no one-byte form and fails the whole text.
  std::string out;
  for (std::size_t at = 0; at < utf8.size();) {
    char32_t cp = 0;
    const std::size_t length = decode_utf8(utf8, at, cp);
    // A length of 0 has to end the loop here, because at would otherwise stop advancing.
    if (length == 0 || cp > 0xFF) return std::nullopt;
    out += static_cast<char>(cp);
    at += length;
  }
  return out;
}

// The reverse of to_bytes: byte E9 becomes the UTF-8 pair C3 A9. The cast to unsigned char matters
// where char is signed, since a byte from 0x80 up would otherwise widen from a negative number to
// a wrong code point.
std::string from_bytes(std::string_view bytes) {
  std::string out;
  for (const char b : bytes) append_utf8(out, static_cast<unsigned char>(b));
  return out;
}

// The result is a view into the argument, so the caller must keep the original text alive while
// using it.
std::string_view trim_http_white_space(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

// Builds the header list in the page's order and keeps repeated names as separate entries. One
// malformed pair, name or value refuses the whole list, whereas a forbidden header is merely left
// out.
std::expected<cors::Headers, std::string> read_headers(const JsonValue* list) {
  cors::Headers headers;
  if (list == nullptr || list->kind == JsonValue::Kind::null) return headers;
  if (list->kind != JsonValue::Kind::array) return std::unexpected(std::string("headers must be a list"));
  for (const auto& item : list->items) {
    if (item.kind != JsonValue::Kind::array || item.items.size() != 2 ||
        item.items[0].kind != JsonValue::Kind::string || item.items[1].kind != JsonValue::Kind::string) {
      return std::unexpected(std::string("each header must be a [name, value] pair of texts"));
    }
    const std::string& name = item.items[0].string;
    const auto value = to_bytes(item.items[1].string);
    // The messages below insert the name without quoting it, which is fine only once this check
    // has limited it to token characters; until then it is shown through json::quote.
    if (!cors::valid_token(name)) return std::unexpected("Invalid header name " + json::quote(name));
    if (!value) return std::unexpected("Header " + name + " has a character above U+00FF");
    const std::string_view trimmed = trim_http_white_space(*value);
    // Runs after trimming, so a line break at either end is dropped while one inside the value is
    // refused, as it would otherwise split the header line on the wire. The explicit length 3 is
    // needed because the set begins with a NUL, at which a plain literal would end.
    if (trimmed.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos) {
      return std::unexpected("Header " + name + " has an invalid value");
    }
    // As a browser does: a header the page may not set is dropped without a word.
    if (cors::forbidden_request_header(name, trimmed)) continue;
    headers.push_back({name, std::string(trimmed)});
  }
  return headers;
}

// Returns the address in its serialized form, which later serves both as the request target and as
// the url the page sees in its answer.
std::expected<std::string, std::string> read_agent_url(const std::string& text, std::uint16_t agent_port) {
  auto url = parse_url(text);
  if (!url) return std::unexpected("Invalid URL " + json::quote(text));
  // Only these two spellings of the host are accepted. An address that parses without a port does
  // not match either, because an empty optional is unequal to agent_port.
  const bool agent_host = url->host == "127.0.0.1" || url->host == "localhost";
  if (url->scheme != "http" || !agent_host || url->port != agent_port) {
    return std::unexpected(text + " is not the label agent's address");
  }
  if (!url->username.empty() || !url->password.empty()) {
    return std::unexpected(text + " has a user name or password");
  }
  // A fragment is not part of an HTTP request, so it is removed before the address is serialized.
  url->fragment.reset();
  return url->href();
}

// The length of the bytes that base64 text stands for, from its length alone; nullopt when the
// length cannot be base64's.
std::optional<std::size_t> base64_decoded_size(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  // A text that is not empty has at least 4 characters here, so size() - 2 is in range. "TWE="
  // gives 4 / 4 * 3 - 1 = 2 bytes and "TQ==" gives 3 - 2 = 1.
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  return text.size() / 4 * 3 - padding;
}

std::string body_limit_text() { return "the label agent takes at most " + std::to_string(MAX_BODY_BYTES) + " bytes"; }

}  // namespace

std::string relay_request_too_large_text() { return "Request too large: " + body_limit_text(); }

std::string relay_too_many_requests_text() {
  return "Too many requests to the label agent at once: at most " + std::to_string(MAX_RELAY_REQUESTS_IN_FLIGHT);
}

std::expected<void, std::string> check_relay_origin(std::string_view origin) {
  if (!origin_allowed(origin)) return std::unexpected("Origin " + std::string(origin) + " is not allowed by the label agent");
  return {};
}

// The limit itself is accepted; only a larger count fails. The client relies on this when it
// passes the limit plus one to obtain the message.
std::expected<void, std::string> check_relay_reply_size(std::uint64_t bytes) {
  if (bytes > MAX_RELAY_REPLY_BYTES) {
    return std::unexpected("The label agent's answer is too large: more than " + std::to_string(MAX_RELAY_REPLY_BYTES) +
                           " bytes");
  }
  return {};
}

std::expected<std::string, std::string> relay_page_origin(std::string_view page_url, bool opaque) {
  const auto url = parse_url(page_url);
  if (!url || url->scheme != "https" || !url->host) {
    return std::unexpected(std::string("Requests to the label agent are relayed for https pages only"));
  }
  // Comes after the scheme check, so a sandboxed page still has to come from an https address to
  // get the origin "null".
  if (opaque) return std::string("null");
  // Path, query and user name are left out, and a port appears only when the parsed address has
  // one: port 8443 adds ":8443" after the host.
  return "https://" + *url->host + (url->port ? ":" + std::to_string(*url->port) : "");
}

std::expected<AgentRelayRequest, std::string> decode_relay_request(std::string_view json, std::uint16_t agent_port) {
  if (json.size() > MAX_RELAY_REQUEST_TEXT_BYTES) return std::unexpected(relay_request_too_large_text());
  const auto root = json::read_tree(json);
  if (!root) return std::unexpected("Malformed request: " + root.error());
  if (root->kind != JsonValue::Kind::object) return std::unexpected(std::string("Malformed request: not an object"));
  const JsonValue* method = root->find("method");
  const JsonValue* url = root->find("url");
  const JsonValue* body = root->find("body");
  const JsonValue* credentials = root->find("credentials");
  // find gives a null pointer for an absent key, so each pointer is tested before its kind is
  // read.
  if (method == nullptr || method->kind != JsonValue::Kind::string || url == nullptr ||
      url->kind != JsonValue::Kind::string) {
    return std::unexpected(std::string("Malformed request: method and url must be texts"));
  }
  AgentRelayRequest request;
  if (!cors::valid_token(method->string)) return std::unexpected("Invalid method " + json::quote(method->string));
  if (cors::forbidden_method(method->string)) return std::unexpected("Method " + method->string + " is not allowed");
  // Has to happen before the body check below, which compares with "GET" and "HEAD" exactly: a
  // page's "get" is already "GET" by then.
  request.method = cors::normalize_method(method->string);
  auto target = read_agent_url(url->string, agent_port);
  if (!target) return std::unexpected(target.error());
  request.url = std::move(*target);
  auto headers = read_headers(root->find("headers"));
  if (!headers) return std::unexpected("Malformed request: " + headers.error());
  request.headers = std::move(*headers);
  // A missing body and a JSON null both leave request.body empty, meaning no body at all; a text,
  // of whatever length, counts as a body and is refused for GET and HEAD.
  if (body != nullptr && body->kind != JsonValue::Kind::null) {
    if (body->kind != JsonValue::Kind::string) return std::unexpected(std::string("Malformed request: body must be base64 text"));
    if (request.method == "GET" || request.method == "HEAD") {
      return std::unexpected("Request with " + request.method + " method cannot have a body");
    }
    // Works from the text's length alone, so an oversized body is refused before memory is spent
    // on decoding it. A length that is no multiple of 4 gives no size and falls through to
    // base64_decode for the verdict.
    if (const auto size = base64_decoded_size(body->string); size && *size > MAX_BODY_BYTES) {
      return std::unexpected("Body too large: " + std::to_string(*size) + " bytes, " + body_limit_text());
    }
    request.body = base64_decode(body->string);
    if (!request.body) return std::unexpected(std::string("Malformed request: body is not base64"));
  }
  if (credentials != nullptr && credentials->kind != JsonValue::Kind::null) {
    if (credentials->kind != JsonValue::Kind::boolean) return std::unexpected(std::string("Malformed request: credentials must be true or false"));
    request.include_credentials = credentials->boolean;
  }
  return request;
}

std::string relay_response_json(const AgentRelayResponse& response) {
  json::JsonWriter out;
  out.begin_object();
  out.key("ok");
  out.boolean(true);
  out.key("status");
  out.signed_integer(response.status);
  out.key("statusText");
  out.string(from_bytes(response.status_text));
  out.key("url");
  out.string(from_bytes(response.url));
  out.key("headers");
  out.begin_array();
  for (const auto& header : response.headers) {
    out.begin_array();
    out.string(from_bytes(header.name));
    out.string(from_bytes(header.value));
    out.end_array();
  }
  out.end_array();
  out.key("body");
  // The body may hold arbitrary bytes, so it travels as base64, while the status text, address and
  // headers go byte by byte through from_bytes.
  out.string(base64_encode(response.body));
  out.end_object();
  // Every text above is valid UTF-8 by construction, so the writer cannot refuse it.
  return out.finish().value_or(relay_failure_json("The answer could not be written"));
}

std::string relay_failure_json(std::string_view reason) {
  json::JsonWriter out;
  out.begin_object();
  out.key("ok");
  out.boolean(false);
  out.key("error");
  // The reason is inserted as ready-made JSON text, and finish() below is dereferenced without a
  // test, so json::quote has to yield a complete JSON string for it.
  out.raw(json::quote(reason));
  out.end_object();
  return *out.finish();
}

// The answer is judged against the request that is still to be sent: its method, its headers and
// its credentials flag, not those of the OPTIONS message.
std::optional<std::string> relay_preflight_refusal(int status, const cors::Headers& headers, std::string_view origin,
                                                   const AgentRelayRequest& request) {
  if (auto allowed = cors::check_preflight(status, headers, origin, request.method, request.headers,
                                           request.include_credentials);
      !allowed) {
    return relay_failure_json(allowed.error());
  }
  return std::nullopt;
}

std::string relay_answer_json(int status, std::string status_text, const cors::Headers& headers,
                              std::string_view origin, const AgentRelayRequest& request, std::string body) {
  // Must look at the complete header list: the Access-Control-Allow headers it reads are normally
  // filtered out by exposed_response_headers further down. Being first, it also decides the reason
  // given for a redirect that fails CORS.
  if (auto allowed = cors::check_response(status, headers, origin, request.include_credentials); !allowed)
    return relay_failure_json(allowed.error());
  // A 3xx status counts as a redirect only with a Location header, so a 304 without one is passed
  // on to the page.
  if (status >= 300 && status <= 399 && cors::header_value(headers, "Location"))
    return relay_failure_json("The label agent answered with a redirect, which is not followed");
  return relay_response_json(AgentRelayResponse{status, std::move(status_text), request.url,
                                                cors::exposed_response_headers(headers, request.include_credentials),
                                                std::move(body)});
}

}  // namespace zelk
