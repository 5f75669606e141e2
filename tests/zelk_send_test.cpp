/*
 * Runs the real command-line tool as a child process and checks its `send` subcommand from
 * outside, through exit status, standard error and the bytes reaching a loopback socket. Status 0
 * means delivered, 1 a rejected value or failed connection, and 2 arguments that could not be
 * used. Each test loops over a table of cases, and the delivery test plays the printer on a second
 * thread.
 */
#include <gtest/gtest.h>

#include <thread>

#include "loopback_listener.h"
#include "test_support.h"
#include "zelk_tool_run.h"

namespace zelk {
namespace {

TEST(ZelkSend, DeliversStandardInputByteForByte) {
  const std::uint16_t port = free_loopback_port();
  LoopbackListener decimal("127.0.0.10", port);
  LoopbackListener octal("127.0.0.8", port);
  ASSERT_TRUE(decimal.listening() && octal.listening());
  struct Case {
    std::string host;
    std::string input;
  } cases[] = {
      {"127.0.0.10", "hello\n"},
      // Binary bytes survive standard input, Ctrl-Z and CR LF included; 010 is ten, not octal eight.
      {"127.0.0.010", std::string("\x1b@\r\n\0\x1a\xff tail", 10)},
  };
  for (const auto& c : cases) {
    std::string received;
    // Accepting needs its own thread because run_zelk_tool blocks until the tool exits.
    std::thread printer([&] {
      const auto connection = decimal.accept_one();
      if (connection == -1) return;
      received = read_all(connection);
      close_socket(connection);
    });
    const ToolRun run = run_zelk_tool({"send", c.host, std::to_string(port)}, c.input);
    // Join before reading `received`, which the thread writes without a lock.
    printer.join();
    EXPECT_EQ(run.status, 0) << run.error_output;
    EXPECT_EQ(run.error_output, "");
    EXPECT_EQ(received, c.input);
  }
  EXPECT_FALSE(octal.has_pending_connection());
}

TEST(ZelkSend, TransportErrorGoesToStandardErrorWithStatus1) {
  const std::uint16_t closed = free_loopback_port();
  struct Case {
    std::string host, port, input, error;
  } cases[] = {
      {"  ", "9100", "x", "Printer IP missing"},
      {"127.0.0.1", "0", "x", "Printer port invalid"},
      {"127.0.0.1", "9100", "", "No slip bytes"},
      {"printer.local", "9100", "x", "Printer IP must be IPv4 (e.g. 192.168.0.3)"},
  };
  for (const auto& c : cases) {
    const ToolRun run = run_zelk_tool({"send", c.host, c.port}, c.input);
    EXPECT_EQ(run.status, 1) << c.error;
    EXPECT_EQ(run.error_output, c.error + "\n");
  }
  const ToolRun refused = run_zelk_tool({"send", "127.0.0.1", std::to_string(closed)}, "x");
  EXPECT_EQ(refused.status, 1);
  const std::string prefix = "Connect 127.0.0.1:" + std::to_string(closed) + ": ";
  // Must stop the test on failure: substr below throws if the output is shorter than the prefix.
  ASSERT_TRUE(refused.error_output.starts_with(prefix) && refused.error_output.ends_with("\n")) << refused.error_output;
  EXPECT_THAT(refused.error_output.substr(prefix.size(), refused.error_output.size() - prefix.size() - 1),
              IsSystemErrorText());
}

TEST(ZelkSend, BadUsageGivesStatus2) {
  // Port 65536 exceeds 16 bits and gives status 2, whereas port 0 above gives status 1.
  const std::vector<std::vector<std::string>> usages = {
      {"send"}, {"send", "127.0.0.1"}, {"send", "127.0.0.1", "9100", "extra"},
      {"send", "127.0.0.1", "65536"}, {"send", "127.0.0.1", "-1"}, {"send", "127.0.0.1", "+9100"},
      {"send", "127.0.0.1", "91x"}, {"send", "127.0.0.1", ""},
  };
  for (const auto& args : usages) {
    const ToolRun run = run_zelk_tool(args, "x");
    EXPECT_EQ(run.status, 2) << testing::PrintToString(args);
    EXPECT_TRUE(run.error_output.starts_with("Usage: zelk send") || run.error_output.starts_with("zelk send: "))
        << run.error_output;
  }
}

}  // namespace
}  // namespace zelk
