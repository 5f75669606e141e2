// When the agent's listener breaks, the request loop ends for good. Connections that are still
// open (keep-alive) must then be closed on their next request, not left waiting for ever.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "label_agent/listener.h"
#include "test_support.h"

namespace zelk {
namespace {

// This process's listening TCP socket on 127.0.0.1:port, or -1.
int listening_socket(std::uint16_t port) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    sockaddr_in addr{};
    socklen_t length = sizeof addr;
    int listening = 0;
    socklen_t flag_length = sizeof listening;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0 || addr.sin_family != AF_INET) continue;
    if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &flag_length) != 0 || listening == 0) continue;
    if (ntohs(addr.sin_port) == port) return fd;
  }
  return -1;
}

TEST(AgentLoopEnd, OpenConnectionsAreClosedOnceTheLoopHasEnded) {
  const std::uint16_t port = free_loopback_port();
  std::promise<void> ended;
  auto loop_ended = ended.get_future();
  // The thread owns the promise: it may outlive this test when the test fails early.
  std::thread([port, ended = std::move(ended)]() mutable {
    serve_label_agent("127.0.0.1", port, SharedPrinterName(""));
    ended.set_value();
  }).detach();

  // A keep-alive client, served once.
  const auto client = connect_loopback(port);
  ASSERT_GE(client, 0);
  const std::string request = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ASSERT_TRUE(send_all(client, request));
  EXPECT_TRUE(read_until(client, "\"labels\":true}").ends_with("\"labels\":true}"));

  // The listener breaks (as when the system takes it away): accept fails for good.
  const int listener = listening_socket(port);
  ASSERT_GE(listener, 0);
  ASSERT_EQ(shutdown(listener, SHUT_RDWR), 0);
  ASSERT_EQ(loop_ended.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the loop did not end";

  // The client's next request on the same connection gets a close, not an endless wait.
  ASSERT_TRUE(send_all(client, request));
  const auto start = std::chrono::steady_clock::now();
  const std::string after = read_until_close(client, 20000);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15)) << "the connection was left hanging";
  EXPECT_EQ(after, "") << "nothing answers once the loop has ended";
  close_socket(client);
}

}  // namespace
}  // namespace zelk
