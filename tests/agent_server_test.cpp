// The agent's HTTP server against real clients: time limits, the connection cap, pipelining and
// the refusal of a body too large to read. Limits are shortened through ServerLimits.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "label_agent/server/http_server.h"
#include "label_agent/server/server_limits.h"
#include "loopback_listener.h"
#include "test_support.h"

namespace zelk {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

const std::string HEALTH = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
const std::string HEALTH_END = "\"labels\":true}";

// Waits for the agent to close the connection; gives how long that took, or nullopt when bytes
// came instead or nothing happened within the timeout.
std::optional<Clock::duration> time_until_closed(std::intptr_t fd, milliseconds timeout) {
  const auto start = Clock::now();
  const std::string received = read_until_close(fd, static_cast<int>(timeout.count()));
  const auto waited = Clock::now() - start;
  if (!received.empty() || waited >= timeout) return std::nullopt;
  return waited;
}

TEST(AgentServer, StalledConnectionsAreClosedByTheirLimitWithoutAReply) {
  ServerLimits limits;
  limits.head_time = milliseconds(300);
  limits.body_time = milliseconds(1500);
  limits.idle_time = milliseconds(3000);
  const std::uint16_t port = start_test_agent(SharedPrinterName(""), limits);
  // The status reply's length, so that the idle case reads it in large pieces (a byte at a time is
  // slow under Wine, and the time after the reply is what is measured).
  const auto sample = http_exchange(port, HEALTH);
  ASSERT_TRUE(sample);
  const std::size_t health_size = sample->raw_head.size() + sample->body.size();
  struct Case {
    const char* what;
    std::string sent;  // after which the client stalls
    milliseconds limit;
  };
  const std::vector<Case> cases = {
      {"a connection that sends nothing", "", limits.head_time},
      {"half a head", "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow:", limits.head_time},
      {"half a body", "POST /print HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n{\"tspl\":", limits.body_time},
      {"an idle keep-alive connection", HEALTH, limits.idle_time},
  };
  // All at once, each on its own thread: the test takes as long as the longest limit.
  std::vector<std::future<void>> runs;
  for (const auto& c : cases) {
    runs.push_back(std::async(std::launch::async, [&c, port, health_size] {
      const auto fd = connect_loopback(port);
      ASSERT_GE(fd, 0);
      ASSERT_TRUE(send_all(fd, c.sent));
      if (c.sent == HEALTH) {
        ASSERT_TRUE(read_exactly(fd, health_size).ends_with(HEALTH_END)) << c.what;
      }
      const auto waited = time_until_closed(fd, c.limit + milliseconds(5000));
      close_socket(fd);
      ASSERT_TRUE(waited) << c.what << ": not closed, or a reply came";
      // Late by no more than the sweep's period and a busy machine's scheduling.
      EXPECT_GE(*waited, c.limit - milliseconds(20)) << c.what;
      EXPECT_LT(*waited, c.limit + milliseconds(1000)) << c.what;
    }));
  }
  for (auto& run : runs) run.get();
  // The agent still serves.
  EXPECT_EQ(http_exchange(port, "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")->status, 200);
}

TEST(AgentServer, AFullServerClosesTheIdlestConnectionToServeANewOne) {
  // Opening a thousand connections takes far longer under Wine than the head limit allows.
  ServerLimits limits;
  limits.head_time = limits.idle_time = std::chrono::minutes(5);
  const std::uint16_t port = start_test_agent(SharedPrinterName(""), limits);
  // The first connection is served before the others connect: whatever order they are accepted
  // in, it is the idlest.
  std::vector<std::intptr_t> open;
  for (std::size_t i = 0; i < MAX_CONNECTIONS; ++i) {
    const auto fd = connect_loopback(port);
    ASSERT_GE(fd, 0);
    open.push_back(fd);
    if (i == 0) {
      ASSERT_TRUE(send_all(fd, HEALTH));
      ASSERT_TRUE(read_until(fd, HEALTH_END).ends_with(HEALTH_END));
    }
  }

  const auto reply = http_exchange(port, "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  ASSERT_TRUE(reply) << "the connection past the cap was not served";
  EXPECT_EQ(reply->status, 200);
  EXPECT_TRUE(time_until_closed(open[0], milliseconds(5000))) << "the idlest connection is still open";
  // The others are still served.
  for (const std::size_t i : {std::size_t{1}, std::size_t{2}, MAX_CONNECTIONS - 1}) {
    ASSERT_TRUE(send_all(open[i], HEALTH));
    EXPECT_TRUE(read_until(open[i], HEALTH_END, 5000).ends_with(HEALTH_END)) << "connection " << i;
  }
  for (const auto fd : open) close_socket(fd);
}

TEST(AgentServer, PipelinedRequestsAreAnsweredInOrder) {
  const std::uint16_t port = start_test_agent(SharedPrinterName(""));
  const auto fd = connect_loopback(port);
  ASSERT_GE(fd, 0);
  // One write: a status, a miss, a body that does not decode, and a status that closes.
  ASSERT_TRUE(send_all(fd, HEALTH + "GET /nothing HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" +
                               "POST /print HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1\r\n\r\nx" +
                               "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
  std::string raw = read_until_close(fd);
  close_socket(fd);
  std::vector<int> statuses;
  while (const auto reply = parse_http_reply(raw)) {
    statuses.push_back(reply->status);
    if (reply->status == 404) {
      EXPECT_EQ(reply->body, R"({"error":"Not found","ok":false})");
    }
    raw.erase(0, reply->raw_head.size() + reply->body.size());
  }
  EXPECT_EQ(statuses, (std::vector<int>{200, 404, 400, 200}));
}

// A head whose length the agent refuses, then the body anyway, as fetch() sends it: the refusal
// must reach the client every time, and the body must go out without a reset (a browser whose
// upload is cut off by a reset reports a network error, not the reply). The body follows the
// head at once, or only once the refusal has come, when the agent has stopped reading.
TEST(AgentServer, ABodyTooLargeGetsItsRefusalEveryTime) {
  const std::uint16_t port = start_test_agent(SharedPrinterName(""));
  const std::string head = "POST /print HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                           "Content-Length: 2000001\r\n\r\n";
  const std::string body(2'000'001, ' ');
  const std::string refusal = R"({"error":"Body too large","ok":false})";
  for (const bool body_after_reply : {false, true}) {
    int refused = 0;
    for (int i = 0; i < 20; ++i) {
      const auto fd = connect_loopback(port);
      ASSERT_GE(fd, 0);
      std::string raw;
      bool sent = false;
      if (body_after_reply) {
        sent = send_all(fd, head);
        raw = read_until(fd, refusal);
        sent = sent && send_all(fd, body);
      } else {
        sent = send_all(fd, head + body);
      }
      raw += read_until_close(fd);
      close_socket(fd);
      const auto reply = parse_http_reply(raw);
      if (sent && reply && reply->status == 400 && reply->body == refusal) ++refused;
    }
    EXPECT_EQ(refused, 20) << (body_after_reply ? "body sent after the refusal came" : "body sent with the head");
  }
}

// A handler that holds the loop (which no route may do, but the machine can stall the loop too)
// costs no other connection its deadline: a client half way through its body when the loop was
// held past the body limit is still served once it sends the rest.
TEST(AgentServer, TimeTheLoopWasHeldCountsAgainstNoConnection) {
  HttpServerOptions options;
  options.wants_body = [](const AgentRequest& request) { return request.method == "POST"; };
  options.max_body_bytes = 1000;
  options.limits.body_time = milliseconds(300);
  const auto body_time = options.limits.body_time;
  const std::uint16_t port = free_loopback_port();
  auto server = HttpServer::bind("127.0.0.1", port, std::move(options));
  ASSERT_TRUE(server);
  std::promise<void> release;
  auto released = release.get_future().share();
  std::thread([server = std::shared_ptr<HttpServer>(std::move(*server)), released] {
    server->run([released](AgentRequest& request) {
      if (request.target == "/hold") released.wait();
      request.respond(AgentResponse{200, {}, request.body && *request.body ? **request.body : "held"});
    });
  }).detach();

  const auto uploader = connect_loopback(port);
  ASSERT_GE(uploader, 0);
  ASSERT_TRUE(send_all(uploader, "POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 10\r\n\r\nhalf "));
  auto hold = std::async(std::launch::async, [port] {
    return http_exchange(port, "GET /hold HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  });
  // The loop is held for three body limits; then one more exchange makes sure the late sweep ran.
  std::this_thread::sleep_for(body_time * 3);
  release.set_value();
  ASSERT_TRUE(hold.get());
  ASSERT_TRUE(http_exchange(port, "GET /after HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
  ASSERT_TRUE(send_all(uploader, "body!"));
  const auto reply = parse_http_reply(read_until(uploader, "half body!"));
  close_socket(uploader);
  ASSERT_TRUE(reply) << "the uploading connection was closed for the time the loop was held";
  EXPECT_EQ(reply->body, "half body!");
}

}  // namespace
}  // namespace zelk
