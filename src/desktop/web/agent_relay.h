// Requests from a page to the label agent that the window sends on the page's behalf, where the
// web engine would refuse to: an https page may not load plain-http addresses (mixed content), and
// the agent speaks plain http on loopback. The window then acts as the browser would: it tells
// the agent the page's real origin, runs the CORS protocol (desktop/web/cors.h) and lets the page read
// only what a browser would let it read.
//
// This file holds what does not depend on the platform: the page's origin, reading the page's
// request and writing the answer the page gets. Pure functions, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "label_agent/preview/tspl_preview.h"
#include "label_agent/routes/reply.h"
#include "desktop/web/cors.h"

namespace zelk {

// The longest request text the relay reads: the base64 text of the agent's largest body
// (MAX_BODY_BYTES) and 256 KiB for the method, address and headers, which is four times the
// longest head the agent reads (64 KiB), room for any JSON escaping of it. A longer text is
// refused before it is parsed, whatever part of it is body.
inline constexpr std::size_t MAX_RELAY_REQUEST_TEXT_BYTES = (MAX_BODY_BYTES + 2) / 3 * 4 + 256 * 1024;

// The largest answer the relay reads from the agent. The agent's largest answer is a label
// preview, a PNG of at most MAX_PREVIEW_PIXELS at two bits a pixel (8,000,000 bytes before
// compression); twice that leaves room for the file's row and block overhead. A longer answer is
// not the agent's and is refused once this much has arrived.
inline constexpr std::size_t MAX_RELAY_REPLY_BYTES = 16 * 1024 * 1024;
static_assert(static_cast<std::size_t>(MAX_PREVIEW_PIXELS) / 4 * 2 <= MAX_RELAY_REPLY_BYTES,
              "a preview picture must fit in a relayed answer");

// The most relayed requests one window has under way at once. Each may hold the agent's largest
// body and answer (MAX_RELAY_REQUEST_TEXT_BYTES, MAX_RELAY_REPLY_BYTES), so this bounds what a
// page's requests can cost the window (about 300 MiB at the very worst); a browser keeps six
// connections to one server, so pages that fetch as they would from a browser never meet it.
// A request past it fails at once with relay_too_many_requests_text().
inline constexpr std::size_t MAX_RELAY_REQUESTS_IN_FLIGHT = 16;

struct AgentRelayRequest {
  std::string method;   // normalized (desktop/web/cors.h normalize_method)
  std::string url;      // serialized, without fragment; on one of the agent's origins
  cors::Headers headers;  // as the page set them, less the forbidden ones; values as bytes
  std::optional<std::string> body;  // nullopt: no body
  bool include_credentials = false;  // fetch's credentials "include", XHR's withCredentials
};

struct AgentRelayResponse {
  int status = 0;
  std::string status_text;  // bytes as received
  std::string url;
  cors::Headers headers;  // the headers the page may see, values as bytes
  std::string body;
};

// The origin of the page that sends a request, from the page's address as the window itself
// knows it, never from anything the page wrote. Only https pages are relayed: other pages reach
// the agent through the engine. opaque: the document has an opaque origin (a sandboxed page),
// whose origin is "null".
std::expected<std::string, std::string> relay_page_origin(std::string_view page_url, bool opaque);

// The refusal of a request text longer than MAX_RELAY_REQUEST_TEXT_BYTES.
std::string relay_request_too_large_text();

// The refusal of a request beyond MAX_RELAY_REQUESTS_IN_FLIGHT.
std::string relay_too_many_requests_text();

// Whether the agent would refuse every request of a page of this origin (as relay_page_origin
// gives it), so that the relay answers it without sending anything. The error says why.
std::expected<void, std::string> check_relay_origin(std::string_view origin);

// Reads the page's request, a JSON object:
//   {"method": text, "url": text, "headers": [[name, value], ...], "body": base64 text or null,
//    "credentials": true|false}
// The address must be on one of the agent's origins, http://127.0.0.1:<agent_port> and
// http://localhost:<agent_port>, without user name or password. Header values are text whose
// characters are all at most U+00FF (a browser's byte strings). A text longer than
// MAX_RELAY_REQUEST_TEXT_BYTES, or a body longer than MAX_BODY_BYTES, is refused before it is
// decoded. The error says what is wrong.
std::expected<AgentRelayRequest, std::string> decode_relay_request(std::string_view json, std::uint16_t agent_port);

// Whether an answer of this many bytes (so far, or as the agent announces it) may be read: at most
// MAX_RELAY_REPLY_BYTES. The error says why not.
std::expected<void, std::string> check_relay_reply_size(std::uint64_t bytes);

// The page's answer as JSON: {"ok":true,"status":N,"statusText":...,"url":...,"headers":[[n,v]...],
// "body":base64} (byte values of the status text and header values become the characters
// U+0000-U+00FF), or {"ok":false,"error":reason} when the request failed as a whole.
std::string relay_response_json(const AgentRelayResponse& response);
std::string relay_failure_json(std::string_view reason);

// The agent's answer to the preflight of a request: nullopt when the request may be sent, else
// the page's failure answer (relay_failure_json) saying why not.
std::optional<std::string> relay_preflight_refusal(int status, const cors::Headers& headers, std::string_view origin,
                                                   const AgentRelayRequest& request);

// The page's answer to its request from the agent's answer: the answer as the page may read it
// (relay_response_json), or a failure when CORS refuses it or it is a redirect, which the relay
// does not follow.
std::string relay_answer_json(int status, std::string status_text, const cors::Headers& headers,
                              std::string_view origin, const AgentRelayRequest& request, std::string body);

}  // namespace zelk
