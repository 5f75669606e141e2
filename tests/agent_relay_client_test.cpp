// The relay's sending half (desktop/web/agent_relay_client.h) against a rude stand-in for the
// agent on a loopback port of its own: what goes out, the preflight, withdrawal, answers over the
// limit, redirects and an agent that is not there. The real agent's answers through it are tested
// with the Windows window (tests/desktop/agent_relay_double_test.cpp).
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "desktop/web/agent_relay_client.h"
#include "json/tree.h"
#include "loopback_listener.h"
#include "test_support.h"

namespace zelk {
namespace {

const std::string ORIGIN = "https://pos.zelk.app";
// Ends with its own line break so that it can stand between other headers.
const std::string ALLOWED = "Access-Control-Allow-Origin: " + ORIGIN + "\r\n";

// One request through the client; its answer arrives on the client's thread.
struct Sent {
  std::promise<std::string> promise;
  // Taken from promise in its initialiser, so promise must be declared first.
  std::future<std::string> answer = promise.get_future();
  // The callback holds this object's address, so a Sent must stay in place until its answer has
  // arrived.
  AgentRelayClient::Done done() {
    return [this](const std::string& json) { promise.set_value(json); };
  }
  // The answer's "error" member, or "ok" for an answer the page reads.
  std::string outcome() {
    // The wait is bounded, so a lost answer fails the comparison instead of hanging the test run.
    if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return "<no answer>";
    const auto tree = json::read_tree(answer.get());
    if (!tree) return "<not JSON>";
    if (const auto* error = tree->find("error")) return error->string;
    return "ok " + std::to_string(static_cast<int>(tree->find("status")->number));
  }
};

AgentRelayRequest request(const std::string& method, std::uint16_t port, const std::string& path,
                          cors::Headers headers = {}, std::optional<std::string> body = std::nullopt) {
  return AgentRelayRequest{method, "http://127.0.0.1:" + std::to_string(port) + path, std::move(headers), std::move(body), false};
}

struct RelayClientStandIn : ::testing::Test {
  // Declared first because the listener and the client are both built with it. The client,
  // declared last, is destroyed before the listener.
  std::uint16_t port = free_loopback_port();
  LoopbackListener agent{"127.0.0.1", port};
  AgentRelayClient client{port, "ZelkTest/1"};
};

TEST_F(RelayClientStandIn, APreflightedRequestGoesOutAsABrowserSendsIt) {
  ASSERT_TRUE(agent.listening());
  Sent sent;
  client.start("d/1", ORIGIN, request("PUT", port, "/label-printer?x=1", {{"Content-Type", "application/json"}}, "{\"name\":\"a\"}"),
               sent.done());
  const auto preflight = agent.accept_one();
  ASSERT_NE(preflight, -1);
  const std::string asked = read_until(preflight, "\r\n\r\n");
  EXPECT_TRUE(asked.starts_with("OPTIONS /label-printer?x=1 HTTP/1.1\r\n")) << asked;
  for (const std::string& line : std::vector<std::string>{"Origin: " + ORIGIN, "Access-Control-Request-Method: PUT",
                                                          "Access-Control-Request-Headers: content-type",
                                                          "Host: 127.0.0.1:" + std::to_string(port), "User-Agent: ZelkTest/1"}) {
    EXPECT_NE(asked.find("\r\n" + line + "\r\n"), std::string::npos) << line << "\n" << asked;
  }
  send_all(preflight, "HTTP/1.1 204 No Content\r\n" + ALLOWED +
                          "Access-Control-Allow-Methods: PUT\r\nAccess-Control-Allow-Headers: Content-Type\r\n\r\n");
  close_socket(preflight);

  const auto main = agent.accept_one();
  ASSERT_NE(main, -1);
  const std::string head = read_until(main, "\r\n\r\n");
  EXPECT_TRUE(head.starts_with("PUT /label-printer?x=1 HTTP/1.1\r\n")) << head;
  for (const std::string& line : std::vector<std::string>{"Origin: " + ORIGIN, "Content-Type: application/json",
                                                          "Content-Length: 12", "Accept: */*"}) {
    // The line breaks on both sides demand a whole header line: Content-Length: 12 would not match
    // a length of 123.
    EXPECT_NE(head.find("\r\n" + line + "\r\n"), std::string::npos) << line << "\n" << head;
  }
  EXPECT_EQ(read_exactly(main, 12), "{\"name\":\"a\"}");
  send_all(main, "HTTP/1.1 201 Made\r\n" + ALLOWED + "Content-Length: 2\r\n\r\nhi");
  close_socket(main);
  EXPECT_EQ(sent.outcome(), "ok 201");
}

TEST_F(RelayClientStandIn, RefusedOrUnreadableAnswersFailAsAWhole) {
  ASSERT_TRUE(agent.listening());
  // Three answers the page must not see: a redirect, a Content-Length one byte over the limit
  // (16777216 + 1), and an allow header naming another origin. The last text is taken from
  // cors::check_response itself, so the test follows its wording.
  const struct {
    std::string answer, outcome;
  } cases[] = {
      {"HTTP/1.1 302 Found\r\n" + ALLOWED + "Location: http://example.com/\r\nContent-Length: 0\r\n\r\n",
       "The label agent answered with a redirect, which is not followed"},
      {"HTTP/1.1 200 OK\r\n" + ALLOWED + "Content-Length: 16777217\r\n\r\n",
       "The label agent's answer is too large: more than 16777216 bytes"},
      {"HTTP/1.1 200 OK\r\nAccess-Control-Allow-Origin: https://other.example\r\nContent-Length: 0\r\n\r\n",
       cors::check_response(200, {{"Access-Control-Allow-Origin", "https://other.example"}}, ORIGIN, false).error()},
  };
  int id = 0;
  for (const auto& c : cases) {
    Sent sent;
    client.start("d/" + std::to_string(++id), ORIGIN, request("GET", port, "/health"), sent.done());
    // A GET without headers of its own needs no preflight, so this first connection is the request
    // itself.
    const auto connection = agent.accept_one();
    ASSERT_NE(connection, -1);
    read_until(connection, "\r\n\r\n");
    send_all(connection, c.answer);
    // Read before the connection is closed: the client must decide from the head alone, without
    // waiting for a body or for the end.
    const std::string outcome = sent.outcome();
    close_socket(connection);
    EXPECT_EQ(outcome, c.outcome);
  }

  // A chunked answer that never ends is cut off at the limit.
  Sent endless;
  client.start("d/endless", ORIGIN, request("GET", port, "/health"), endless.done());
  const auto connection = agent.accept_one();
  ASSERT_NE(connection, -1);
  read_until(connection, "\r\n\r\n");
  send_all(connection, "HTTP/1.1 200 OK\r\n" + ALLOWED + "Transfer-Encoding: chunked\r\n\r\n");
  // 10000 is hexadecimal for 65536, so 256 chunks make exactly 16777216 bytes and the 257th goes
  // over.
  const std::string chunk = "10000\r\n" + std::string(0x10000, 'x') + "\r\n";
  // Polls without taking the answer. The loop ends when the answer is there, or when sending fails
  // because the client has closed its side.
  while (endless.answer.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready && send_all(connection, chunk)) {
  }
  EXPECT_EQ(endless.outcome(), "The label agent's answer is too large: more than 16777216 bytes");
  close_socket(connection);
}

TEST_F(RelayClientStandIn, AWithdrawnRequestEndsAtOnceAndAReusedIdWithdrawsTheFirst) {
  ASSERT_TRUE(agent.listening());
  Sent first, second, third;
  client.start("d/1", ORIGIN, request("GET", port, "/health"), first.done());
  const auto one = agent.accept_one();
  ASSERT_NE(one, -1);
  read_until(one, "\r\n\r\n");
  client.start("d/1", ORIGIN, request("GET", port, "/label-printer"), second.done());
  EXPECT_EQ(first.outcome(), "The request was cancelled");
  const auto two = agent.accept_one();
  ASSERT_NE(two, -1);
  EXPECT_TRUE(read_until(two, "\r\n\r\n").starts_with("GET /label-printer "));
  client.cancel("d/2");  // no such request: nothing happens
  // The id now stands for the second request.
  client.cancel("d/1");
  EXPECT_EQ(second.outcome(), "The request was cancelled");
  close_socket(one);
  close_socket(two);

  // The agent is not there.
  AgentRelayClient nowhere(free_loopback_port(), "");
  nowhere.start("d/1", ORIGIN, request("GET", port, "/health"), third.done());
  EXPECT_TRUE(third.outcome().starts_with("The label agent could not be reached: ")) << third.outcome();
}

// Requests under way are capped: one past the cap fails at once without reaching the agent, and
// room comes back as soon as one ends. A reused id takes no more room.
TEST_F(RelayClientStandIn, RequestsPastTheCapFailAtOnce) {
  ASSERT_TRUE(agent.listening());
  std::vector<Sent> held(MAX_RELAY_REQUESTS_IN_FLIGHT);
  for (std::size_t i = 0; i < held.size(); ++i)
    client.start("d/" + std::to_string(i), ORIGIN, request("GET", port, "/health"), held[i].done());
  Sent over, reused, after;
  client.start("d/over", ORIGIN, request("GET", port, "/health"), over.done());
  EXPECT_EQ(over.outcome(), "Too many requests to the label agent at once: at most 16");
  // All 16 places are taken, yet this is not refused: it takes over the place of the request it
  // withdraws.
  client.start("d/0", ORIGIN, request("GET", port, "/label-printer"), reused.done());
  EXPECT_EQ(held[0].outcome(), "The request was cancelled");
  client.cancel("d/1");
  EXPECT_EQ(held[1].outcome(), "The request was cancelled");
  // Uses the place d/1 gave up. Ending as cancelled, not as too many, shows that it was let in.
  client.start("d/after", ORIGIN, request("GET", port, "/health"), after.done());
  client.cancel("d/after");
  EXPECT_EQ(after.outcome(), "The request was cancelled");
  // Starts at 2 because the first two have already ended; d/0 now names reused and is withdrawn
  // separately.
  for (std::size_t i = 2; i < held.size(); ++i) client.cancel("d/" + std::to_string(i));
  client.cancel("d/0");
  EXPECT_EQ(reused.outcome(), "The request was cancelled");
  for (std::size_t i = 2; i < held.size(); ++i) EXPECT_EQ(held[i].outcome(), "The request was cancelled");
}

}  // namespace
}  // namespace zelk
