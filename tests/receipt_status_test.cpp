// A receipt printer's status over the LAN: the meaning of the answer bytes, and the exchange with
// stand-in printers on loopback that behave as badly as printers in shops do. The same cases reach
// the page's printer_status command and `zelk status`.
#include "desktop/receipt/printer_status.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "desktop/commands/command_runner.h"
#include "desktop/commands/native_commands.h"
#include "loopback_listener.h"
#include "test_support.h"
#include "zelk_tool_run.h"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

namespace zelk {
namespace {

#ifdef _WIN32
using test_socket = SOCKET;
#else
using test_socket = int;
#endif

const std::vector<std::string> REQUESTS = {"\x10\x04\x01", "\x10\x04\x02", "\x10\x04\x04"};

TEST(ReceiptStatusBits, AnswersDecodeAsTheCommandReferenceGivesThem) {
  struct Case {
    unsigned char printer, offline_cause, paper;
    ReceiptPrinterStatus expected;
  } cases[] = {
      // Only the fixed bits: online, nothing wrong.
      {0x12, 0x12, 0x12, {.online = true}},
      // Offline with the cover open and printing stopped at a paper end; both paper sensors out.
      {0x1A, 0x36, 0x7E, {.coverOpen = true, .paperNearEnd = true, .paperOut = true}},
      // Bits that mean nothing here: drawer pin (DLE EOT 1 bit 2), feed button (DLE EOT 2 bit 3).
      {0x16, 0x1A, 0x12, {.online = true}},
      {0x12, 0x52, 0x12, {.error = true, .online = true}},
      {0x12, 0x12, 0x1E, {.online = true, .paperNearEnd = true}},
      // A printer that sets one bit of a sensor's pair still counts.
      {0x12, 0x12, 0x32, {.online = true, .paperOut = true}},
      {0x12, 0x12, 0x16, {.online = true, .paperNearEnd = true}},
  };
  for (const auto& c : cases) {
    const auto got = decode_receipt_printer_status(c.printer, c.offline_cause, c.paper);
    EXPECT_EQ(receipt_printer_status_json(got), receipt_printer_status_json(c.expected))
        << std::hex << int(c.printer) << " " << int(c.offline_cause) << " " << int(c.paper);
  }
  EXPECT_EQ(receipt_printer_status_json(decode_receipt_printer_status(0x1A, 0x36, 0x7E)),
            R"({"coverOpen":true,"error":false,"online":false,"paperNearEnd":true,"paperOut":true})");
}

TEST(ReceiptStatusBits, OnlyStatusShapedBytesAreAnswers) {
  for (const unsigned char byte : {0x12, 0x16, 0x1A, 0x36, 0x52, 0x7E}) EXPECT_TRUE(is_real_time_status_byte(byte)) << int(byte);
  // An automatic status block starts with bit 1 clear; XON and XOFF have bit 0 set; and bit 7 is
  // never set in an answer.
  for (const unsigned char byte : {0x00, 0x10, 0x14, 0x11, 0x13, 0x0F, 0x92, 0xFF, 0x02})
    EXPECT_FALSE(is_real_time_status_byte(byte)) << int(byte);
}

// How a stand-in printer treats the three requests.
enum class Manner {
  ANSWERS,                // answers each, after some unasked-for bytes
  NEVER_ANSWERS,          // reads the requests and says nothing
  RESETS_AFTER_FIRST,     // reads the first request and resets the connection
  ANSWERS_ONLY_FIRST,     // answers the first request, then says nothing
};

// A printer on a loopback port of its own, serving one connection in its manner. Records the
// requests it read.
class StandInPrinter {
 public:
  StandInPrinter(Manner manner, std::string answers = "")
      : port_(free_loopback_port()), listener_("127.0.0.1", port_), thread_([this, manner, answers] {
          serve(manner, answers);
        }) {}
  ~StandInPrinter() {
    if (thread_.joinable()) thread_.join();
  }
  bool listening() const { return listener_.listening(); }
  // Whether a further connection waits to be accepted (the stand-in takes only one).
  bool another_connection_waits() const { return listener_.has_pending_connection(); }
  std::uint16_t port() const { return port_; }
  std::string addr() const { return "127.0.0.1:" + std::to_string(port_); }
  // The requests it read, once the connection has ended.
  std::vector<std::string> requests() {
    thread_.join();
    return requests_;
  }

 private:
  void serve(Manner manner, const std::string& answers) {
    const auto connection = listener_.accept_one();
    if (connection == -1) return;
    const auto s = static_cast<test_socket>(connection);
    for (std::size_t i = 0;; ++i) {
      const std::string request = read_exactly(connection, 3);
      if (request.size() < 3) break;  // the asker hung up
      requests_.push_back(request);
      if (manner == Manner::RESETS_AFTER_FIRST) {
        const linger abort_on_close{1, 0};  // the close sends a reset
        ::setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort_on_close), sizeof abort_on_close);
        break;
      }
      if (manner == Manner::NEVER_ANSWERS || (manner == Manner::ANSWERS_ONLY_FIRST && i > 0)) continue;
      // Printers send on their own too: an automatic status block and XOFF before the answer.
      const std::string reply = (i == 0 ? std::string("\x10\x00\x00\x00\x13", 5) : "") + answers.substr(i, 1);
      ::send(s, reply.data(), static_cast<int>(reply.size()), 0);
    }
    close_socket(connection);
  }

  std::uint16_t port_;
  LoopbackListener listener_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

using Clock = std::chrono::steady_clock;

TEST(ReceiptStatusExchange, PrintersThatAnswer) {
  struct Case {
    std::string answers, json;
  } cases[] = {
      {"\x1A\x36\x7E", R"({"coverOpen":true,"error":false,"online":false,"paperNearEnd":true,"paperOut":true})"},
      {"\x12\x12\x12", R"({"coverOpen":false,"error":false,"online":true,"paperNearEnd":false,"paperOut":false})"},
  };
  for (const auto& c : cases) {
    StandInPrinter printer(Manner::ANSWERS, c.answers);
    ASSERT_TRUE(printer.listening());
    const auto status = ask_receipt_printer_status(" 127.0.0.1 ", printer.port());
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(receipt_printer_status_json(*status), c.json);
    EXPECT_EQ(printer.requests(), REQUESTS);
  }
}

TEST(ReceiptStatusExchange, PrintersThatDoNotAnswerInTime) {
  for (const Manner manner : {Manner::NEVER_ANSWERS, Manner::ANSWERS_ONLY_FIRST}) {
    StandInPrinter printer(manner, "\x12\x12\x12");
    ASSERT_TRUE(printer.listening());
    const auto start = Clock::now();
    const auto status = ask_receipt_printer_status("127.0.0.1", printer.port());
    const auto waited = Clock::now() - start;
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "Status " + printer.addr() + ": the printer did not answer");
    // One request's time runs out; the asker does not go on to the next.
    EXPECT_GE(waited, std::chrono::milliseconds(RECEIPT_STATUS_ANSWER_MS - 50));
    EXPECT_LT(waited, std::chrono::milliseconds(RECEIPT_STATUS_ANSWER_MS + 2000));
    EXPECT_EQ(printer.requests().size(), manner == Manner::NEVER_ANSWERS ? 1u : 2u);
  }
}

TEST(ReceiptStatusExchange, APrinterThatResetsGivesTheSystemsText) {
  StandInPrinter printer(Manner::RESETS_AFTER_FIRST);
  ASSERT_TRUE(printer.listening());
  const auto start = Clock::now();
  const auto status = ask_receipt_printer_status("127.0.0.1", printer.port());
  ASSERT_FALSE(status);
  const std::string prefix = "Read " + printer.addr() + ": ";
  ASSERT_TRUE(status.error().starts_with(prefix)) << status.error();
  EXPECT_THAT(status.error().substr(prefix.size()), IsSystemErrorText());
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(RECEIPT_STATUS_ANSWER_MS)) << "a reset is not a silence";
}

TEST(ReceiptStatusExchange, AddressRulesAndTransportTextsComeFirst) {
  const std::uint16_t closed = free_loopback_port();
  struct Case {
    std::string host;
    std::uint16_t port;
    std::string error;
  } cases[] = {
      {" ", 0, "Printer IP missing"},
      {"127.0.0.1", 0, "Printer port invalid"},
      {"printer.local", 9100, "Printer IP must be IPv4 (e.g. 192.168.0.3)"},
      {"8.8.8.8", 9100, "Printer IP must be on the shop LAN (10/172/192.168)"},
  };
  for (const auto& c : cases) {
    const auto status = ask_receipt_printer_status(c.host, c.port);
    ASSERT_FALSE(status) << c.host;
    EXPECT_EQ(status.error(), c.error);
  }
  const auto refused = ask_receipt_printer_status("127.0.0.1", closed);
  ASSERT_FALSE(refused);
  const std::string prefix = "Connect 127.0.0.1:" + std::to_string(closed) + ": ";
  ASSERT_TRUE(refused.error().starts_with(prefix)) << refused.error();
  EXPECT_THAT(refused.error().substr(prefix.size()), IsSystemErrorText());
}

// The page's command: print_raw's argument decoding, the status as its value, failures as strings.
TEST(ReceiptStatusCommand, ResolvesWithTheStatusOrRejectsWithTheText) {
  const auto call = [](const std::string& args, std::optional<std::string>& resolved,
                       std::optional<std::string>& rejected) {
    CommandCall c{"printer_status", args, [&](std::string json) { resolved = std::move(json); },
                  [&](std::string json) { rejected = std::move(json); }};
    return native_command_handler()(c);
  };
  StandInPrinter printer(Manner::ANSWERS, "\x1A\x36\x7E");
  ASSERT_TRUE(printer.listening());
  std::optional<std::string> resolved, rejected;
  EXPECT_TRUE(call(R"({"port":)" + std::to_string(printer.port()) + R"(,"host":"127.0.0.1","data":"ignored"})", resolved,
                   rejected));
  EXPECT_EQ(resolved, R"({"coverOpen":true,"error":false,"online":false,"paperNearEnd":true,"paperOut":true})")
      << rejected.value_or("");

  struct Case {
    std::string args, rejected;
  } failures[] = {
      {R"({"port":9100})", R"("Command printer_status, argument `host`: missing field `host` at line 1 column 13")"},
      {R"({"host":"127.0.0.1","port":"9100"})",
       R"("Command printer_status, argument `port`: invalid type: string \"9100\", expected u16 at line 1 column 33")"},
      {R"({"host":"127.0.0.1","port":0})", R"("Printer port invalid")"},
      {R"({"host":"8.8.8.8","port":9100})", R"j("Printer IP must be on the shop LAN (10/172/192.168)")j"},
  };
  for (const auto& c : failures) {
    resolved.reset();
    rejected.reset();
    EXPECT_TRUE(call(c.args, resolved, rejected));
    EXPECT_FALSE(resolved) << c.args;
    EXPECT_EQ(rejected, c.rejected) << c.args;
  }
}

// The window's command thread with the real commands: polls of one printer that does not answer
// share one request, however their arguments are written, and a receipt to another printer is
// printed meanwhile instead of waiting behind them.
TEST(ReceiptStatusCommand, PollsShareOneRequestAndPrintsDoNotWaitBehindThem) {
  StandInPrinter silent(Manner::NEVER_ANSWERS);
  ASSERT_TRUE(silent.listening());
  const std::uint16_t receipt_port = free_loopback_port();
  LoopbackListener receipt_printer("127.0.0.1", receipt_port);
  ASSERT_TRUE(receipt_printer.listening());
  auto runner = CommandRunner::start(native_command_handler(), plan_native_command);
  ASSERT_TRUE(runner.has_value()) << runner.error();
  std::string received;
  std::thread receiver([&] {
    const auto connection = receipt_printer.accept_one();
    if (connection == -1) return;
    received = read_all(connection);
    close_socket(connection);
  });

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> log;
  const auto call = [&](const std::string& name, const std::string& args) {
    const auto add = [&, name](const char* how) {
      return [&, name, how](std::string json) {
        std::lock_guard lock(mutex);
        log.push_back(name + " " + how + " " + json);
        changed.notify_all();
      };
    };
    return CommandCall{name, args, add("ok"), add("err")};
  };
  const std::string port = std::to_string(silent.port());
  (*runner)->submit(call("printer_status", R"({"host":"127.0.0.1","port":)" + port + "}"));
  (*runner)->submit(call("printer_status", R"({ "port": )" + port + R"(, "host": "127.0.0.1" })"));
  (*runner)->submit(call("printer_status", R"({"host":"127.0.0.1","port":)" + port + "}"));
  (*runner)->submit(call("print_raw", R"({"host":"127.0.0.1","port":)" + std::to_string(receipt_port) +
                                          R"(,"data":[27,64,10]})"));
  std::unique_lock lock(mutex);
  changed.wait(lock, [&] { return log.size() == 4; });
  const std::string silence = "printer_status err \"Status " + silent.addr() + ": the printer did not answer\"";
  EXPECT_EQ(log, (std::vector<std::string>{"print_raw ok null", silence, silence, silence}));
  lock.unlock();
  receiver.join();
  EXPECT_EQ(received, "\x1B@\n");
  EXPECT_EQ(silent.requests(), std::vector<std::string>{REQUESTS[0]}) << "one request, one connection";
  EXPECT_FALSE(silent.another_connection_waits());
}

TEST(ReceiptStatusTool, PrintsTheJsonOrTheError) {
  StandInPrinter printer(Manner::ANSWERS, "\x12\x12\x7E");
  ASSERT_TRUE(printer.listening());
  const ToolRun run = run_zelk_tool({"status", "127.0.0.1", std::to_string(printer.port())}, "");
  EXPECT_EQ(run.status, 0) << run.error_output;
  EXPECT_EQ(run.output, R"({"coverOpen":false,"error":false,"online":true,"paperNearEnd":true,"paperOut":true})" "\n");

  StandInPrinter silent(Manner::NEVER_ANSWERS);
  ASSERT_TRUE(silent.listening());
  const ToolRun failed = run_zelk_tool({"status", "127.0.0.1", std::to_string(silent.port())}, "");
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.output, "");
  EXPECT_EQ(failed.error_output, "Status " + silent.addr() + ": the printer did not answer\n");

  EXPECT_EQ(run_zelk_tool({"status", "127.0.0.1"}, "").status, 2);
  EXPECT_EQ(run_zelk_tool({"status", "127.0.0.1", "port"}, "").status, 2);
}

}  // namespace
}  // namespace zelk
