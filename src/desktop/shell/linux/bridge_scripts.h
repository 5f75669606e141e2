// The WebKitGTK relay of the script bridge (ui/scripts/bridge_relay_webkit.js) lives in an
// isolated script world, which the page cannot reach or alter; only there is the native message
// handler registered, so no frame and no page script can post to it directly.
#pragma once

namespace zelk::bridge {

// The isolated world and the message handler registered in it (the relay posts to
// window.webkit.messageHandlers.zelk).
inline constexpr const char* WORLD_NAME = "zelk-bridge";
inline constexpr const char* HANDLER_NAME = "zelk";

}  // namespace zelk::bridge
