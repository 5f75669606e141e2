// The label agent relay of one WebView2 window. The engine would send an https page's requests
// to the agent's plain-http loopback address itself, and a runtime that enforces the local-network
// rule blocks or prompts for them; so, as on WebKitGTK, the page's requests to the agent travel
// over the web-message channel and the shell sends them (desktop/web/agent_relay.h says what the
// page sees). The engine then never makes a loopback request of its own.
//
// Its document-creation script runs the transport (ui/scripts/agent_relay_webview2.js) and the
// page side (agent_relay_page.js) in the top frame of https pages. The relay's messages arrive
// among the window's web messages; the origin the agent is told comes from the message's source
// as WebView2 reports it.
//
// UI thread only; the requests run on the relay's own thread and their answers come back through
// the UI thread's message queue.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "json/tree.h"
#include "desktop/shell/windows/ui_thread.h"
#include "desktop/web/agent_relay_client.h"

namespace zelk {

class AgentRelayWebView2 {
 public:
  // Hands an answer (JSON text) to the page, on the UI thread; the window posts it to its web view
  // while it has one.
  using PostToPage = std::function<void(const std::string& json)>;

  // agent_port: the agent's port on loopback. user_agent: the web view's User-Agent text.
  AgentRelayWebView2(const UiThread& ui, std::uint16_t agent_port, std::string user_agent, PostToPage post);

  // The document-creation script for the web view.
  static std::string document_script(std::uint16_t agent_port);

  // Takes message when it is one of the relay's ({agent, request, document, opaque} or
  // {agentCancel, document}) and gives true; gives false for any other message. page_url: the message's source
  // as WebView2 reports it, the address of the top-level document that posted it.
  bool receive(const std::string& page_url, const json::JsonValue& message);

 private:
  void start(const std::string& page_url, const std::string& document, bool opaque, const json::JsonValue& id,
             const json::JsonValue* request);

  const UiThread& ui_;
  std::uint16_t agent_port_;
  PostToPage post_;
  AgentRelayClient client_;
};

}  // namespace zelk
