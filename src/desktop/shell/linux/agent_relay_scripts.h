// The label agent relay's two scripts on WebKitGTK: the page world's fetch and XMLHttpRequest
// (ui/scripts/agent_relay_page.js) and the relay in an isolated script world
// (ui/scripts/agent_relay_webkit.js), which the page can neither reach nor alter; only there is
// the native message handler registered.
#pragma once

namespace zelk::agent_relay {

// The isolated world and the message handler registered in it (the relay posts to
// window.webkit.messageHandlers.zelkAgent).
inline constexpr const char* WORLD_NAME = "zelk-agent-relay";
inline constexpr const char* HANDLER_NAME = "zelkAgent";
// Stands for the agent's port in agent_relay_page.js.
inline constexpr const char* PORT_PLACEHOLDER = "@AGENT_PORT@";
// Stands for the engine's TypeError text of a failed fetch in agent_relay_page.js.
inline constexpr const char* NETWORK_ERROR_PLACEHOLDER = "@NETWORK_ERROR@";
// Stand for the longest request text and its refusal in agent_relay_webkit.js.
inline constexpr const char* REQUEST_TEXT_LIMIT_PLACEHOLDER = "@MAX_REQUEST_TEXT@";
inline constexpr const char* REQUEST_TOO_LARGE_PLACEHOLDER = "@REQUEST_TOO_LARGE@";

}  // namespace zelk::agent_relay
