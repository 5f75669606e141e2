// The platform half of the LAN transport: one TCP connection, every byte sent, then an orderly
// end in which the printer takes every byte before the socket is closed.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/receipt/printer_address.h"

namespace zelk {

// Connects to address:port within LAN_CONNECT_TIMEOUT_MS, sets a LAN_SEND_TIMEOUT_MS send
// timeout, sends all of data, then ends the connection with finish_lan_send before closing it.
// addr_text names the printer in the messages ("Connect {addr}: {cause}", "Write {addr}: {cause}").
std::expected<void, std::string> send_over_tcp(const Ipv4Address& address, std::uint16_t port,
                                               const std::string& addr_text, std::string_view data);

// Connects as send_over_tcp does, then asks the printer each request in turn: sends it and waits up
// to answer_timeout_ms for a byte that is_answer accepts, skipping any other bytes. Gives the
// answers, one byte per request. Failures: "Connect {addr}: {cause}", "Write {addr}: {cause}",
// "Read {addr}: {cause}", and "Status {addr}: the printer did not answer" when the time passes or
// the printer closes the connection first.
std::expected<std::string, std::string> ask_over_tcp(const Ipv4Address& address, std::uint16_t port,
                                                     const std::string& addr_text,
                                                     const std::vector<std::string>& requests, int answer_timeout_ms,
                                                     bool (*is_answer)(unsigned char));

// The text for a printer that did not answer a request in time.
std::string no_answer_text(const std::string& addr_text);

// What the end of a send needs from a connected platform socket. Error values are OS error codes
// (errno, or Winsock codes), turned into text by the caller.
class SentSocket {
 public:
  // What one wait for the printer gave.
  enum class Arrival { NOTHING, BYTES, CLOSED };

  virtual ~SentSocket() = default;
  // Half-closes the sending side: the printer reads an end of stream after the last byte.
  virtual std::expected<void, int> shutdown_send() = 0;
  // Waits up to timeout_ms for the printer to send something or to close its side; reads and
  // throws away what it sent.
  virtual std::expected<Arrival, int> wait_and_discard(int timeout_ms) = 0;
  // How many of the bytes handed to the system the printer has not yet acknowledged, or nullopt
  // when the system cannot tell.
  virtual std::optional<std::uint64_t> unacknowledged_bytes() = 0;
};

// Ends a send whose every byte the system has accepted: half-closes the sending side, then reads
// and throws away whatever the printer sends until it closes its side, so that closing the socket
// afterwards never turns into a reset that would throw away bytes still on their way. The wait
// ends when the printer closes, or when its acknowledgements have not moved for
// LAN_SEND_TIMEOUT_MS; then the send counts only if the printer acknowledged every byte (where the
// system can tell). A reset or error before the printer's close is a failure. Gives
// "Write {addr}: {cause}".
std::expected<void, std::string> finish_lan_send(SentSocket& socket, const std::string& addr_text);

}  // namespace zelk
