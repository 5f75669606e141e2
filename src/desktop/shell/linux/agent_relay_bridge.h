// The label agent relay of one window (WebKitGTK, libsoup): its two scripts in the window's user
// content manager, its message handler in their isolated world, and the requests it sends to the
// agent over loopback for https pages (desktop/web/agent_relay.h says why and what the page sees).
//
// Main thread only. Requests still under way when the relay goes are cancelled.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace zelk {

class AgentRelayBridge {
 public:
  // manager: the window's content manager, to be used by its web view (referenced here).
  // agent_port: the agent's port on loopback. user_agent: the web view's User-Agent text.
  AgentRelayBridge(WebKitUserContentManager* manager, std::uint16_t agent_port, const std::string& user_agent);
  ~AgentRelayBridge();
  AgentRelayBridge(const AgentRelayBridge&) = delete;
  AgentRelayBridge& operator=(const AgentRelayBridge&) = delete;

  // The requests under way, by "<document token>/<request id>"; shared with the requests, which
  // may end after the relay.
  using InFlight = std::map<std::string, GCancellable*>;

 private:
  static gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                             gpointer self);
  void start(JSCValue* message, WebKitScriptMessageReply* reply);
  void cancel(JSCValue* message);

  WebKitUserContentManager* manager_;
  std::uint16_t agent_port_;
  SoupSession* session_;
  gulong handler_id_ = 0;
  std::shared_ptr<InFlight> in_flight_ = std::make_shared<InFlight>();
};

}  // namespace zelk
