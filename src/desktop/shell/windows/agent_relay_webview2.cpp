/*
 * Carries a page's agent requests from web messages to the relay client, and the answers back to
 * the page. A request passes the id, origin, admission and decoding checks in turn before the
 * client starts it; a failure after the id check is answered at once through the same reply
 * format. The document text and id travel with every answer and also form the client's key, which
 * is how a later cancel message finds its request. Answers from the client are queued to the UI
 * thread before they are posted.
 */
#include "desktop/shell/windows/agent_relay_webview2.h"

#include <optional>

#include "json/writer.h"
#include "resources/embedded_files.h"
#include "desktop/shell/page_script.h"
#include "support/log.h"

namespace zelk {
namespace {

using json::JsonValue;

// The markers of the relay's two scripts.
constexpr std::string_view PAGE_SIDE_MARKER = "/*@AGENT_RELAY_PAGE@*/";
constexpr std::string_view PORT_MARKER = "@AGENT_PORT@";
constexpr std::string_view NETWORK_ERROR_MARKER = "@NETWORK_ERROR@";
constexpr std::string_view REQUEST_TEXT_LIMIT_MARKER = "@MAX_REQUEST_TEXT@";
constexpr std::string_view REQUEST_TOO_LARGE_MARKER = "@REQUEST_TOO_LARGE@";
// Chromium's TypeError text of a fetch that failed as a whole.
constexpr std::string_view CHROMIUM_NETWORK_ERROR = "Failed to fetch";

// A request id as the page side makes them: a whole number from 0 to 2^53 - 1.
std::optional<long long> request_id(const JsonValue* value) {
  // A missing member and a value of another kind are treated alike, so callers may pass the result
  // of find unchecked.
  if (value == nullptr || value->kind != JsonValue::Kind::number) return std::nullopt;
  const double number = value->number;
  // The range test comes before the cast because converting an out-of-range double to an integer
  // is undefined; written as a negation, it rejects NaN too. The round trip then rejects
  // fractions: 1.5 becomes 1, which differs.
  if (!(number >= 0 && number <= 9007199254740991.0) || number != static_cast<double>(static_cast<long long>(number))) {
    return std::nullopt;
  }
  return static_cast<long long>(number);
}

std::string text_member(const JsonValue& message, std::string_view name) {
  const JsonValue* value = message.find(name);
  // A missing or non-string member reads as empty text, so it cannot be told apart from a member
  // that is really empty.
  return value != nullptr && value->kind == JsonValue::Kind::string ? value->string : "";
}

// {"agentReply":ID,"document":DOCUMENT,"reply":ANSWER}; answer is JSON already.
std::string reply_message(long long id, const std::string& document, const std::string& answer) {
  // The document text comes from the page and must be quoted. The answer is inserted as it is, so
  // quoting it would turn the object into a string. Id 7 gives a message starting {"agentReply":7.
  return "{\"agentReply\":" + std::to_string(id) + ",\"document\":" + json::quote(document) + ",\"reply\":" + answer + "}";
}

}  // namespace

AgentRelayWebView2::AgentRelayWebView2(const UiThread& ui, std::uint16_t agent_port, std::string user_agent,
                                       PostToPage post)
    : ui_(ui), agent_port_(agent_port), post_(std::move(post)), client_(agent_port, std::move(user_agent)) {}

std::string AgentRelayWebView2::document_script(std::uint16_t agent_port) {
  const std::string port = std::to_string(agent_port);
  const std::string page_side = fill_page_script(embedded_agent_relay_page_script(),
                                                 {{PORT_MARKER, port}, {NETWORK_ERROR_MARKER, CHROMIUM_NETWORK_ERROR}});
  const std::string limit = std::to_string(MAX_RELAY_REQUEST_TEXT_BYTES);
  const std::string too_large = relay_request_too_large_text();
  // The page side last: its own markers are filled already.
  return fill_page_script(embedded_agent_relay_webview2_script(), {{REQUEST_TEXT_LIMIT_MARKER, limit},
                                                                   {REQUEST_TOO_LARGE_MARKER, too_large},
                                                                   {PAGE_SIDE_MARKER, page_side}});
}

bool AgentRelayWebView2::receive(const std::string& page_url, const JsonValue& message) {
  const JsonValue* id = message.find("agent");
  const JsonValue* cancelled = message.find("agentCancel");
  // Only the presence of either member marks a relay message. A malformed one is still consumed,
  // so the window does not try it as some other kind.
  if (id == nullptr && cancelled == nullptr) return false;
  const std::string document = text_member(message, "document");
  if (id != nullptr) {
    const JsonValue* opaque = message.find("opaque");
    start(page_url, document, opaque != nullptr && opaque->kind == JsonValue::Kind::boolean && opaque->boolean, *id,
          message.find("request"));
  } else if (const auto number = request_id(cancelled)) {
    // Must be built exactly as the key given to client_.start, for example "abc/7", or the cancel
    // finds nothing. When a message has both members, the request is started and the cancel
    // ignored.
    client_.cancel(document + "/" + std::to_string(*number));
  }
  return true;
}

void AgentRelayWebView2::start(const std::string& page_url, const std::string& document, bool opaque,
                               const JsonValue& id_value, const JsonValue* request_text) {
  // Without a request id no answer can reach the request.
  const auto id = request_id(&id_value);
  if (!id) return;
  // Used for the failures found here, which are already on the UI thread, so it posts directly
  // instead of through the queue.
  const auto answer = [this, id = *id, document](const std::string& json) { post_(reply_message(id, document, json)); };
  // The origin comes from the source WebView2 reports; the page can only make it "null".
  auto origin = relay_page_origin(page_url, opaque);
  if (!origin) {
    answer(relay_failure_json(origin.error()));
    return;
  }
  // A page the agent refuses is answered here: nothing of it reaches the agent.
  if (auto allowed = check_relay_origin(*origin); !allowed) {
    log_warning("label agent call from page origin '" + *origin + "' refused: " + allowed.error());
    answer(relay_failure_json(allowed.error()));
    return;
  }
  if (request_text == nullptr || request_text->kind != JsonValue::Kind::string) {
    answer(relay_failure_json("Malformed request"));
    return;
  }
  auto request = decode_relay_request(request_text->string, agent_port_);
  if (!request) {
    answer(relay_failure_json(request.error()));
    return;
  }
  // The callback holds copies of post, id and document, and does not capture this. The reply text
  // is built where the client calls back; only the finished string crosses to the UI thread, where
  // post must run. The UiThread is held by reference and has to outlive the request.
  client_.start(document + "/" + std::to_string(*id), std::move(*origin), std::move(*request),
                [&ui = ui_, post = post_, id = *id, document](const std::string& json) {
                  ui.post([post, text = reply_message(id, document, json)] { post(text); });
                });
}

}  // namespace zelk
