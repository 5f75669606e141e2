// The sending half of the label agent relay for a window that has no HTTP stack of its own to
// lend (WebView2): it sends each relayed request to the agent in this program over loopback, on
// a thread of its own, and gives the answer the page gets (desktop/web/agent_relay.h): the
// preflight when CORS needs one, the CORS checks, the answer limit, no redirects.
//
// Like the engine's own requests, a request has no time limit of the relay's own: the agent
// bounds every phase of its connections, and the page may withdraw a request (cancel).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "desktop/web/agent_relay.h"

namespace zelk {

class AgentRelayClient {
 public:
  // Takes the page's answer (relay_response_json or relay_failure_json), on the client's thread,
  // exactly once per request that was started, unless the client goes first.
  using Done = std::function<void(const std::string& answer_json)>;

  // agent_port: the agent's port on 127.0.0.1. user_agent: the web view's User-Agent text, sent
  // with each request (none when empty).
  AgentRelayClient(std::uint16_t agent_port, std::string user_agent);
  // Abandons the requests under way (their Done is not called) and waits for the thread.
  ~AgentRelayClient();
  AgentRelayClient(const AgentRelayClient&) = delete;
  AgentRelayClient& operator=(const AgentRelayClient&) = delete;

  // Sends request for a page of origin (as relay_page_origin gives it, checked with
  // check_relay_origin). key names the request for cancel; a request started under the key of
  // one still under way withdraws the earlier one. Any thread.
  void start(std::string key, std::string origin, AgentRelayRequest request, Done done);
  // Withdraws the request under way with this key, if any: its connection is closed and its Done
  // gets the failure "The request was cancelled". Any thread.
  void cancel(std::string key);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace zelk
