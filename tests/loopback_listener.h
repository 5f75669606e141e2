// A raw TCP listener on a loopback address, for tests that play the part of a LAN printer.
#pragma once

#include <cstdint>
#include <string>

namespace zelk {

class LoopbackListener {
 public:
  // Listens on ip:port with the given backlog; receive_buffer > 0 sets a small receive buffer
  // (inherited by accepted connections) so that a slow reader pushes back on the sender early.
  LoopbackListener(const std::string& ip, std::uint16_t port, int backlog = 16, int receive_buffer = 0);
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  bool listening() const { return listener_ != -1; }
  // Waits for one connection and gives its descriptor, or -1 when none came within the time (a
  // safety net so that a failing test ends instead of hanging).
  std::intptr_t accept_one(int timeout_ms = 30000);
  // True when a connection is waiting to be accepted right now (never waits).
  bool has_pending_connection() const;

 private:
  std::intptr_t listener_ = -1;
};

// Reads from a connection until the peer closes, chunk bytes per read; gives what arrived.
std::string read_all(std::intptr_t connection, std::size_t chunk = 65536);
// Reads exactly count bytes unless the peer closes first.
std::string read_exactly(std::intptr_t connection, std::size_t count);

}  // namespace zelk
