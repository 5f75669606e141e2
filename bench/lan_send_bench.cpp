// One receipt sent to a printer stand-in on loopback that reads to the end of the stream and then
// closes, as most receipt printers do. The time is the whole call: connect, send, the half-close
// and the wait for the printer's close.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "desktop/receipt/lan_printer.h"

namespace {

// Accepts connections until stopped; reads each to its end and closes it.
class ReadingPrinter {
 public:
  ReadingPrinter() : listener_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 64) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &length) != 0)
      std::abort();
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      char buffer[65536];
      for (;;) {
        const int connection = ::accept(listener_, nullptr, nullptr);
        if (connection < 0 || stopping_) {
          if (connection >= 0) ::close(connection);
          return;
        }
        while (::recv(connection, buffer, sizeof buffer, 0) > 0) {
        }
        ::close(connection);
      }
    });
  }
  ~ReadingPrinter() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  std::uint16_t port() const { return port_; }

 private:
  int listener_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

void BM_ReceiptToAReadingPrinter(benchmark::State& state) {
  ReadingPrinter printer;
  const std::string receipt(static_cast<std::size_t>(state.range(0)), 'x');
  for (auto _ : state) {
    if (!zelk::send_to_lan_printer("127.0.0.1", printer.port(), receipt)) state.SkipWithError("send failed");
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReceiptToAReadingPrinter)->Arg(2048)->Arg(300000)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
