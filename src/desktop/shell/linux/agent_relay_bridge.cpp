#include "desktop/shell/linux/agent_relay_bridge.h"

#include <libsoup/soup.h>

#include <string>

#include "resources/embedded_files.h"
#include "desktop/shell/linux/agent_relay_scripts.h"
#include "desktop/shell/linux/script_values.h"
#include "desktop/shell/page_script.h"
#include "desktop/web/agent_relay.h"
#include "support/log.h"

namespace zelk {
namespace {

// The property as a whole number, or nullopt when it is not one.
std::optional<long long> integer_property(JSCValue* object, const char* name) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  std::optional<long long> out;
  if (value != nullptr && jsc_value_is_number(value)) {
    const double number = jsc_value_to_double(value);
    if (number >= 0 && number <= 9007199254740991.0 && number == static_cast<double>(static_cast<long long>(number))) {
      out = static_cast<long long>(number);
    }
  }
  if (value != nullptr) g_object_unref(value);
  return out;
}

bool boolean_property(JSCValue* object, const char* name) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  const bool out = value != nullptr && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
  if (value != nullptr) g_object_unref(value);
  return out;
}

cors::Headers headers_of(SoupMessageHeaders* headers) {
  cors::Headers out;
  soup_message_headers_foreach(
      headers,
      [](const char* name, const char* value, gpointer list) {
        static_cast<cors::Headers*>(list)->push_back({name, value});
      },
      &out);
  return out;
}

// The answer is read in pieces of this size, so that a reader stops at the answer limit
// (MAX_RELAY_REPLY_BYTES) having held little more than the limit.
constexpr gsize REPLY_CHUNK_BYTES = 64 * 1024;

// One page request under way: the preflight when one is needed, then the request itself. Ends by
// answering the page exactly once.
class Exchange {
 public:
  Exchange(std::shared_ptr<AgentRelayBridge::InFlight> in_flight, std::string key, SoupSession* session,
           WebKitScriptMessageReply* reply, JSCContext* context, std::string origin, AgentRelayRequest request)
      : in_flight_(std::move(in_flight)),
        key_(std::move(key)),
        session_(SOUP_SESSION(g_object_ref(session))),
        cancellable_(g_cancellable_new()),
        reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))),
        origin_(std::move(origin)),
        request_(std::move(request)) {
    // A page that reuses an id while its first request is under way withdraws the first.
    if (const auto found = in_flight_->find(key_); found != in_flight_->end()) g_cancellable_cancel(found->second);
    (*in_flight_)[key_] = cancellable_;
  }
  ~Exchange() {
    if (const auto found = in_flight_->find(key_); found != in_flight_->end() && found->second == cancellable_) {
      in_flight_->erase(found);
    }
    if (stream_ != nullptr) g_object_unref(stream_);
    if (message_ != nullptr) g_object_unref(message_);
    g_object_unref(cancellable_);
    g_object_unref(session_);
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }

  // Sends the preflight, when the request needs one, else the request. Takes ownership of itself.
  void begin() {
    if (cors::needs_preflight(request_.method, request_.headers)) {
      preflight_ = true;
      send("OPTIONS", cors::preflight_headers(origin_, request_.method, request_.headers), nullptr);
      return;
    }
    send_request();
  }

 private:
  void send_request() {
    preflight_ = false;
    cors::Headers headers = request_.headers;
    if (!cors::header_value(headers, "Accept")) headers.insert(headers.begin(), {"Accept", "*/*"});
    headers.push_back({"Origin", origin_});
    send(request_.method.c_str(), headers, request_.body ? &*request_.body : nullptr);
  }

  void send(const char* method, const cors::Headers& headers, const std::string* body) {
    SoupMessage* message = soup_message_new(method, request_.url.c_str());
    if (message == nullptr) {
      finish(relay_failure_json("Invalid address " + request_.url));
      return;
    }
    // A redirect could lead anywhere; the relay goes to the agent and nowhere else.
    soup_message_add_flags(message, SOUP_MESSAGE_NO_REDIRECT);
    SoupMessageHeaders* out = soup_message_get_request_headers(message);
    for (const auto& header : headers) soup_message_headers_append(out, header.name.c_str(), header.value.c_str());
    if (body != nullptr) {
      GBytes* bytes = g_bytes_new(body->data(), body->size());
      soup_message_set_request_body_from_bytes(message, nullptr, bytes);
      g_bytes_unref(bytes);
    }
    if (message_ != nullptr) g_object_unref(message_);
    message_ = message;  // held until its answer is read
    body_.clear();
    soup_session_send_async(session_, message, G_PRIORITY_DEFAULT, cancellable_, on_sent, this);
  }

  // The answer's head has arrived: an announced length over the limit is refused at once, else
  // the body is read.
  static void on_sent(GObject* source, GAsyncResult* result, gpointer self) {
    auto* exchange = static_cast<Exchange*>(self);
    GError* error = nullptr;
    GInputStream* stream = soup_session_send_finish(SOUP_SESSION(source), result, &error);
    if (stream == nullptr) {
      exchange->unreachable(error);
      return;
    }
    exchange->stream_ = stream;
    SoupMessageHeaders* headers = soup_message_get_response_headers(exchange->message_);
    if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH) {
      const auto announced = static_cast<std::uint64_t>(soup_message_headers_get_content_length(headers));
      if (auto allowed = check_relay_reply_size(announced); !allowed) {
        exchange->finish(relay_failure_json(allowed.error()));
        return;
      }
    }
    exchange->read_more();
  }

  void read_more() {
    g_input_stream_read_bytes_async(stream_, REPLY_CHUNK_BYTES, G_PRIORITY_DEFAULT, cancellable_, on_read, this);
  }

  static void on_read(GObject* source, GAsyncResult* result, gpointer self) {
    auto* exchange = static_cast<Exchange*>(self);
    GError* error = nullptr;
    GBytes* chunk = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
    if (chunk == nullptr) {
      exchange->unreachable(error);
      return;
    }
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(chunk, &size));
    if (size == 0) {
      g_bytes_unref(chunk);
      g_clear_object(&exchange->stream_);
      exchange->on_response(exchange->message_, std::move(exchange->body_));
      return;
    }
    const auto allowed = check_relay_reply_size(exchange->body_.size() + size);
    if (allowed) exchange->body_.append(data, size);
    g_bytes_unref(chunk);
    if (!allowed) {
      exchange->finish(relay_failure_json(allowed.error()));
      return;
    }
    exchange->read_more();
  }

  void unreachable(GError* error) {
    const std::string why = error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    finish(relay_failure_json("The label agent could not be reached: " + why));
  }

  void on_response(SoupMessage* message, std::string body) {
    const int status = static_cast<int>(soup_message_get_status(message));
    const cors::Headers headers = headers_of(soup_message_get_response_headers(message));
    if (preflight_) {
      if (auto refused = relay_preflight_refusal(status, headers, origin_, request_)) {
        finish(*refused);
        return;
      }
      send_request();
      return;
    }
    const char* reason = soup_message_get_reason_phrase(message);
    finish(relay_answer_json(status, reason != nullptr ? reason : "", headers, origin_, request_, std::move(body)));
  }

  // Answers the page (every way through the exchange ends here, a cancelled one included) and
  // ends the exchange.
  void finish(const std::string& json) {
    return_string(reply_, context_, json);
    delete this;
  }

  std::shared_ptr<AgentRelayBridge::InFlight> in_flight_;
  std::string key_;
  SoupSession* session_;
  GCancellable* cancellable_;
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  std::string origin_;
  AgentRelayRequest request_;
  bool preflight_ = false;
  SoupMessage* message_ = nullptr;  // the message whose answer is under way
  GInputStream* stream_ = nullptr;  // its body, once the head has arrived
  std::string body_;                // what has been read of it
};

std::string page_script(std::uint16_t port) {
  return fill_page_script(embedded_agent_relay_page_script(), {{agent_relay::PORT_PLACEHOLDER, std::to_string(port)},
                                                                {agent_relay::NETWORK_ERROR_PLACEHOLDER, "Load failed"}});
}

}  // namespace

AgentRelayBridge::AgentRelayBridge(WebKitUserContentManager* manager, std::uint16_t agent_port,
                                   const std::string& user_agent)
    : manager_(WEBKIT_USER_CONTENT_MANAGER(g_object_ref(manager))), agent_port_(agent_port), session_(soup_session_new()) {
  // As the engine's own requests: no time limit of the relay's own, the web view's User-Agent.
  soup_session_set_timeout(session_, 0);
  soup_session_set_user_agent(session_, user_agent.c_str());
  // The agent is on loopback: no proxy, from the system's settings or the environment, may see a
  // request.
  soup_session_set_proxy_resolver(session_, nullptr);
  const std::string page = page_script(agent_port);
  WebKitUserScript* page_world = webkit_user_script_new(page.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  const std::string relay_script = fill_page_script(
      embedded_agent_relay_webkit_script(),
      {{agent_relay::REQUEST_TEXT_LIMIT_PLACEHOLDER, std::to_string(MAX_RELAY_REQUEST_TEXT_BYTES)},
       {agent_relay::REQUEST_TOO_LARGE_PLACEHOLDER, relay_request_too_large_text()}});
  WebKitUserScript* relay = webkit_user_script_new_for_world(
      relay_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, agent_relay::WORLD_NAME, nullptr, nullptr);
  // The relay first, so that it listens before the page can send.
  webkit_user_content_manager_add_script(manager_, relay);
  webkit_user_content_manager_add_script(manager_, page_world);
  webkit_user_script_unref(relay);
  webkit_user_script_unref(page_world);
  handler_id_ = g_signal_connect(manager_,
                                 (std::string("script-message-with-reply-received::") + agent_relay::HANDLER_NAME).c_str(),
                                 G_CALLBACK(on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager_, agent_relay::HANDLER_NAME,
                                                                         agent_relay::WORLD_NAME);
}

AgentRelayBridge::~AgentRelayBridge() {
  g_signal_handler_disconnect(manager_, handler_id_);
  webkit_user_content_manager_unregister_script_message_handler_in_world(manager_, agent_relay::HANDLER_NAME,
                                                                         agent_relay::WORLD_NAME);
  // Each request answers its page and lets go of the session when its cancellation arrives.
  for (const auto& [key, cancellable] : *in_flight_) g_cancellable_cancel(cancellable);
  g_object_unref(session_);
  g_object_unref(manager_);
}

gboolean AgentRelayBridge::on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                      gpointer self) {
  auto* relay = static_cast<AgentRelayBridge*>(self);
  JSCContext* context = jsc_value_get_context(message);
  if (jsc_value_is_object(message) && jsc_value_object_has_property(message, "cancel")) {
    relay->cancel(message);
    JSCValue* nothing = jsc_value_new_null(context);
    webkit_script_message_reply_return_value(reply, nothing);
    g_object_unref(nothing);
    return TRUE;
  }
  if (!jsc_value_is_object(message)) {
    return_string(reply, context, relay_failure_json("Malformed request"));
    return TRUE;
  }
  relay->start(message, reply);
  return TRUE;
}

void AgentRelayBridge::start(JSCValue* message, WebKitScriptMessageReply* reply) {
  JSCContext* context = jsc_value_get_context(message);
  // The origin comes from the relay's own record of its document's address.
  auto origin = relay_page_origin(string_property(message, "page"), boolean_property(message, "opaque"));
  if (!origin) {
    return_string(reply, context, relay_failure_json(origin.error()));
    return;
  }
  // A page the agent refuses is answered here: nothing of it reaches the agent.
  if (auto allowed = check_relay_origin(*origin); !allowed) {
    log_warning("label agent call from page origin '" + *origin + "' refused: " + allowed.error());
    return_string(reply, context, relay_failure_json(allowed.error()));
    return;
  }
  const std::string text = string_property(message, "request");
  auto request = decode_relay_request(text, agent_port_);
  if (!request) {
    return_string(reply, context, relay_failure_json(request.error()));
    return;
  }
  // The token names the document, the id the request within it.
  const auto id = integer_property(message, "id");
  std::string key = string_property(message, "token") + "/" + (id ? std::to_string(*id) : "?");
  // A reused key withdraws its earlier request, so it takes no more room.
  if (in_flight_->size() >= MAX_RELAY_REQUESTS_IN_FLIGHT && !in_flight_->contains(key)) {
    return_string(reply, context, relay_failure_json(relay_too_many_requests_text()));
    return;
  }
  (new Exchange(in_flight_, std::move(key), session_, reply, context, std::move(*origin), std::move(*request)))->begin();
}

void AgentRelayBridge::cancel(JSCValue* message) {
  const auto id = integer_property(message, "cancel");
  if (!id) return;
  const auto found = in_flight_->find(string_property(message, "token") + "/" + std::to_string(*id));
  if (found != in_flight_->end()) g_cancellable_cancel(found->second);
}

}  // namespace zelk
