#include <chrono>
#include <thread>

#include "desktop/receipt/lan_socket.h"
#include "support/system_error.h"

namespace zelk {
namespace {

// How often the wait looks at the acknowledgements while the printer sends nothing: often enough
// to end promptly after a close without data, rare enough to cost nothing.
constexpr int PROGRESS_CHECK_MS = 50;

std::string not_taken(std::uint64_t left) {
  return "the printer did not take the whole receipt (" + std::to_string(left) + " bytes not acknowledged)";
}

}  // namespace

std::string no_answer_text(const std::string& addr_text) {
  return "Status " + addr_text + ": the printer did not answer";
}

std::expected<void, std::string> finish_lan_send(SentSocket& socket, const std::string& addr_text) {
  const auto write_error = [&addr_text](const std::string& cause) {
    return std::unexpected("Write " + addr_text + ": " + cause);
  };
  if (auto shut = socket.shutdown_send(); !shut) return write_error(system_error_text(shut.error()));

  using clock = std::chrono::steady_clock;
  const auto idle_limit = std::chrono::milliseconds(LAN_SEND_TIMEOUT_MS);
  auto idle_deadline = clock::now() + idle_limit;
  std::optional<std::uint64_t> left;  // unacknowledged bytes when last known
  bool printer_closed = false;

  for (;;) {
    // Progress is the printer acknowledging our bytes; what it sends back (status bytes) is not,
    // so a printer that chatters but never reads still ends the wait.
    const auto now_left = socket.unacknowledged_bytes();
    if (now_left && (!left || *now_left < *left)) idle_deadline = clock::now() + idle_limit;
    if (now_left) left = now_left;

    if (printer_closed && (!left || *left == 0)) return {};
    const auto remaining =
        std::chrono::ceil<std::chrono::milliseconds>(idle_deadline - clock::now()).count();
    if (remaining <= 0) break;

    const int wait_ms = static_cast<int>(remaining < PROGRESS_CHECK_MS ? remaining : PROGRESS_CHECK_MS);
    if (printer_closed) {
      // Only acknowledgements can still move; there is nothing more to read.
      std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
      continue;
    }
    const auto arrival = socket.wait_and_discard(wait_ms);
    // A reset means the printer's side was thrown away, perhaps with bytes its system had
    // acknowledged but the printer never read: the receipt may be cut short.
    if (!arrival) return write_error(system_error_text(arrival.error()));
    if (*arrival == SentSocket::Arrival::CLOSED) printer_closed = true;
  }

  // The printer went quiet without closing: the send counts if it acknowledged every byte, or
  // when the system cannot tell, as the printer had all the time a stalled send gets.
  if (!left || *left == 0) return {};
  return write_error(not_taken(*left));
}

}  // namespace zelk
