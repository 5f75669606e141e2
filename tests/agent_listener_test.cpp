/*
 * Runs the agent's listening loop on loopback ports and talks to it over raw sockets. Start-up
 * comes first: the listening line or the bind failure line must appear on standard error. The
 * remaining tests look at how connections are handled: two requests on one connection, many idle
 * clients beside a working one, and a malformed request that must not stop the agent.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "label_agent/listener.h"
#include "support/thread.h"
#include "test_support.h"

namespace zelk {
namespace {

TEST(AgentListener, AnswersOnLoopbackAndLogsWhenBindFails) {
  const std::uint16_t port = start_test_agent(SharedPrinterName(""));
  const auto reply = http_exchange(port, "GET /anything HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 404);
  EXPECT_EQ(reply->body, R"({"error":"Not found","ok":false})");
  EXPECT_EQ(reply->header("Content-Type"), "application/json; charset=utf-8");

  // A second agent on the same port must not bind: it writes the failure line and returns.
  testing::internal::CaptureStderr();
  // Called on the test's own thread: it returns because the port is taken, and would block here if
  // the bind succeeded.
  serve_label_agent("127.0.0.1", port, SharedPrinterName(""));
  const std::string log = testing::internal::GetCapturedStderr();
  const std::string prefix = "Zelk label agent bind 127.0.0.1:" + std::to_string(port) + ": ";
  ASSERT_TRUE(log.starts_with(prefix) && log.ends_with("\n")) << log;
  // Cuts off the prefix and the final newline, hence the 1, and leaves the system's error text.
  EXPECT_THAT(log.substr(prefix.size(), log.size() - prefix.size() - 1), IsSystemErrorText());
  // The first one still answers.
  EXPECT_EQ(http_exchange(port, "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")->status, 200);
}

TEST(AgentListener, LogsListeningLine) {
  const std::uint16_t port = free_loopback_port();
  // The capture has to start before the agent does, or the line could be written before it is
  // watched.
  testing::internal::CaptureStderr();
  // port is copied into the lambda because the detached thread can outlive this test.
  ASSERT_TRUE(start_detached_thread([port] { serve_label_agent("127.0.0.1", port, SharedPrinterName("")); }));
  const auto fd = connect_loopback(port);
  ASSERT_GE(fd, 0);
  close_socket(fd);
  // The line is written between listening and serving: once a request is answered, it is there.
  ASSERT_TRUE(http_exchange(port, "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Zelk label agent listening on http://127.0.0.1:" + std::to_string(port) + "\n");
}

TEST(AgentListener, KeepAliveServesSeveralRequestsOnOneConnection) {
  const std::uint16_t port = start_test_agent(SharedPrinterName(""));
  const auto fd = connect_loopback(port);
  ASSERT_GE(fd, 0);
  // Both requests go out in one send. The first names no Connection, so HTTP/1.1 keeps the
  // connection open; the second asks for the close that ends read_until_close.
  ASSERT_TRUE(send_all(fd, "GET /a HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\nGET /b HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
  const std::string raw = read_until_close(fd);
  close_socket(fd);
  const auto first = parse_http_reply(raw);
  ASSERT_TRUE(first);
  const auto second = parse_http_reply(raw.substr(first->raw_head.size() + first->body.size()));
  ASSERT_TRUE(second);
  EXPECT_EQ(first->status, 404);
  EXPECT_EQ(second->status, 404);
  EXPECT_EQ(second->header("Connection"), "close");
}

TEST(AgentListener, IdleAndStalledClientsDoNotHoldUpOthers) {
  const std::uint16_t port = start_test_agent(SharedPrinterName(""));
  std::vector<std::intptr_t> idle;
  for (int i = 0; i < 200; ++i) {
    const auto fd = connect_loopback(port);
    ASSERT_GE(fd, 0);
    idle.push_back(fd);
  }
  // A client that sends half a request head and stops.
  const auto stalled = connect_loopback(port);
  // The head stops inside the Host line. With the 200 idle connections still open as well, an
  // agent that served one connection at a time would not get to /fresh.
  ASSERT_TRUE(send_all(stalled, "GET /slow HTTP/1.1\r\nHost:"));
  const auto reply = http_exchange(port, "GET /fresh HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 404);
  for (auto fd : idle) close_socket(fd);
  close_socket(stalled);
}

TEST(AgentListener, MalformedRequestGets400AndAgentGoesOn) {
  const std::uint16_t port = start_test_agent(SharedPrinterName(""));
  // The request line cannot be parsed; the agent must answer it and still serve the next
  // connection.
  const auto bad = http_exchange(port, "NOT A REQUEST\r\n\r\n");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);
  EXPECT_EQ(http_exchange(port, "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")->status, 200);
}

}  // namespace
}  // namespace zelk
