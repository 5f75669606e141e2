#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "label_agent/listener.h"
#include "test_support.h"

namespace zelk {
namespace {

sockaddr_in loopback_address(std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  return addr;
}

// In a child process: connections to the agent that never send a byte, kept open.
void open_silent_connections(std::uint16_t port, int count) {
  const sockaddr_in addr = loopback_address(port);
  for (int i = 0; i < count; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  }
}

// In a child process forked from this threaded one: one request on a fresh connection, its reply
// read until the agent closes it, and the reply's status code written to out (three digits, or
// "none" when nothing came within 10 s). Only system calls and the stack: another thread may have
// held an allocator's lock (the sanitizer's among them) at the fork, and it stays held here.
void fresh_request_status(std::uint16_t port, int out) {
  static constexpr char request[] = "GET /nothing HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  const sockaddr_in addr = loopback_address(port);
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  const timeval wait{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
  char reply[4096];
  std::size_t got = 0;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
      send(fd, request, sizeof request - 1, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof request - 1)) {
    for (ssize_t n; got < sizeof reply && (n = recv(fd, reply + got, sizeof reply - got, 0)) > 0;)
      got += static_cast<std::size_t>(n);
  }
  // "HTTP/1.1 404 ...": the code is bytes 9 to 11.
  if (got >= 12 && std::memcmp(reply, "HTTP/1.", 7) == 0)
    (void)!write(out, reply + 9, 3);
  else
    (void)!write(out, "none", 4);
}

// Waits until the agent has used up every descriptor it may have. An agent that makes room by
// closing its longest-idle connection may never stay at the limit once the child's connections
// are all taken, so the wait ends after a while either way: what follows checks that it serves.
void wait_for_agent_at_limit(int limit) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (int n = open_descriptors(); n >= 0 && n < limit && std::chrono::steady_clock::now() < give_up;
       n = open_descriptors())
    std::this_thread::yield();
}

// Running out of descriptors makes accept fail for a while; the agent must wait and go on rather
// than stop serving for the rest of the process's life.
TEST(AgentListener, SurvivesRunningOutOfDescriptors) {
  rlimit original{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &original), 0);
  const std::uint16_t port = free_loopback_port();
  std::thread([port] { serve_label_agent("127.0.0.1", port, SharedPrinterName("")); }).detach();
  const auto probe = connect_loopback(port);
  ASSERT_GE(probe, 0);
  close_socket(probe);

  // Leave this process room for only four more descriptors, then let a child process (whose own
  // descriptors do not count here) open sixteen connections: the agent runs out while accepting.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const int limit = open_descriptors() + 4;
  const rlimit tight{static_cast<rlim_t>(limit), original.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  const pid_t child = fork();
  if (child == 0) {
    setrlimit(RLIMIT_NOFILE, &original);
    open_silent_connections(port, 16);
    (void)!write(ready[1], "x", 1);
    pause();
    _exit(0);
  }
  char byte;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  wait_for_agent_at_limit(limit);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &original), 0);
  close(ready[0]);
  close(ready[1]);

  const auto reply = http_exchange(port, "GET /nothing HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  ASSERT_TRUE(reply) << "the agent stopped accepting after running out of descriptors";
  EXPECT_EQ(reply->status, 404);
}

// With fewer descriptors than the connection cap, idle connections can use them all up: accept
// then fails with EMFILE while the cap is far away. The longest idle connection must make room,
// as it would at the cap, so a new client is still answered while the idle ones stay open.
TEST(AgentListener, OutOfDescriptorsBelowTheCapClosesTheLongestIdleConnection) {
  rlimit original{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &original), 0);
  const std::uint16_t port = free_loopback_port();
  // Idle connections would be closed after their own limits: far beyond this test.
  ServerLimits limits;
  limits.head_time = limits.idle_time = std::chrono::minutes(10);
  std::thread([port, limits] { serve_label_agent("127.0.0.1", port, SharedPrinterName(""), limits); }).detach();
  const auto probe = connect_loopback(port);
  ASSERT_GE(probe, 0);
  close_socket(probe);

  // A child process (whose descriptors do not count here) opens silent connections until this
  // process is out of descriptors, keeps them open, and on a word from the parent sends a fresh
  // request and passes on the reply's status code.
  int ready[2], go[2], answer[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);
  ASSERT_EQ(pipe(answer), 0);
  const int limit = open_descriptors() + 4;
  const rlimit tight{static_cast<rlim_t>(limit), original.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  const pid_t child = fork();
  if (child == 0) {
    setrlimit(RLIMIT_NOFILE, &original);
    open_silent_connections(port, 8);
    (void)!write(ready[1], "x", 1);
    char byte;
    (void)!read(go[0], &byte, 1);
    fresh_request_status(port, answer[1]);
    pause();
    _exit(0);
  }
  char byte;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  wait_for_agent_at_limit(limit);
  ASSERT_EQ(write(go[1], "x", 1), 1);
  char status[8] = {};
  const auto got = read(answer[0], status, sizeof status - 1);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &original), 0);
  for (const int fd : {ready[0], ready[1], go[0], go[1], answer[0], answer[1]}) close(fd);
  ASSERT_GT(got, 0);
  EXPECT_STREQ(status, "404") << "a fresh client got no reply while idle connections held every descriptor";
}

}  // namespace
}  // namespace zelk
