// How long and how much the label agent's HTTP server gives each connection. Any web page the
// browser loads can open connections to the agent, so every connection is bounded in time, and
// their number is bounded too.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace zelk {

// A request head is a few hundred bytes: a client that has not sent it whole within this time of
// its first byte (or of connecting) has stalled or is holding the connection on purpose.
inline constexpr std::chrono::milliseconds HEAD_TIME_LIMIT = std::chrono::seconds(10);
// The largest body (2 MB) takes well under a second on loopback, even from a busy browser.
inline constexpr std::chrono::milliseconds BODY_TIME_LIMIT = std::chrono::seconds(30);
// Browsers reuse an idle connection within seconds or not at all; keeping one longer only holds a
// descriptor.
inline constexpr std::chrono::milliseconds IDLE_TIME_LIMIT = std::chrono::seconds(30);
// A client that does not take its reply holds the connection no longer than a slow body would.
inline constexpr std::chrono::milliseconds WRITE_TIME_LIMIT = std::chrono::seconds(30);
// Far above what one till and its pages use, far below the descriptor limit once it is raised;
// past it the connection idle longest makes room, so a new request is still served.
inline constexpr std::size_t MAX_CONNECTIONS = 1024;
// After a reply sent without reading the request's body, the client's bytes are read and thrown
// away before closing, so that the close does not reset the connection and destroy the reply.
// Twice the largest body covers a client that sends its whole refused body; a few seconds cover
// loopback at any load.
inline constexpr std::chrono::milliseconds DRAIN_TIME_LIMIT = std::chrono::seconds(5);
inline constexpr std::uint64_t DRAIN_BYTE_LIMIT = 4'000'000;

// The limits one server applies; tests pass short ones.
struct ServerLimits {
  std::chrono::milliseconds head_time = HEAD_TIME_LIMIT;
  std::chrono::milliseconds body_time = BODY_TIME_LIMIT;
  std::chrono::milliseconds idle_time = IDLE_TIME_LIMIT;
  std::chrono::milliseconds write_time = WRITE_TIME_LIMIT;
  std::size_t max_connections = MAX_CONNECTIONS;
  std::chrono::milliseconds drain_time = DRAIN_TIME_LIMIT;
  std::uint64_t drain_bytes = DRAIN_BYTE_LIMIT;
};

}  // namespace zelk
