// What the agent's connections leave in the process: nothing once a client is gone, and nothing
// that a child process inherits.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "desktop/receipt/lan_printer.h"
#include "loopback_listener.h"
#include "test_support.h"

extern char** environ;

namespace zelk {
namespace {

using Clock = std::chrono::steady_clock;

std::set<std::string> sockets_on(std::uint16_t local_port, std::uint16_t peer_port);

TEST(AgentServer, ClientsLeavingMidBodyLeaveNothingBehind) {
  const std::uint16_t port = start_test_agent(SharedPrinterName(""));
  ASSERT_EQ(http_exchange(port, "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")->status, 200);
  // The agent closes the health connection a moment after its reply has arrived: the count starts
  // once only the listener is left on the agent's port, or it would count that connection too.
  const auto settled = Clock::now() + std::chrono::seconds(10);
  while (sockets_on(port, 0).size() > 1 && Clock::now() < settled) std::this_thread::yield();
  ASSERT_EQ(sockets_on(port, 0).size(), 1u) << "the agent did not close the health connection";
  const int base = open_descriptors();
  for (int i = 0; i < 20; ++i) {
    const auto fd = connect_loopback(port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_all(fd, "POST /print HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5000\r\n\r\n{\"rows\":["));
    if (i % 2) {
      // Every other one resets instead of closing.
      const linger abort{1, 0};
      setsockopt(static_cast<int>(fd), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    close_socket(fd);
  }
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (open_descriptors() != base && Clock::now() < deadline) std::this_thread::yield();
  EXPECT_EQ(open_descriptors(), base) << "the agent still holds connections of clients that left";
  EXPECT_EQ(http_exchange(port, "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")->status, 200);
}

// The inode of a socket descriptor's target ("socket:[N]"), or "" for anything else.
std::string socket_inode(const std::filesystem::path& link) {
  std::error_code ec;
  const std::string target = std::filesystem::read_symlink(link, ec).string();
  return !ec && target.starts_with("socket:") ? target : "";
}

// This process's sockets bound to local_port (or connected to peer_port), by inode.
std::set<std::string> sockets_on(std::uint16_t local_port, std::uint16_t peer_port) {
  std::set<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::atoi(entry.path().filename().c_str());
    sockaddr_in local{}, peer{};
    socklen_t local_length = sizeof local, peer_length = sizeof peer;
    const bool on_local = getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_length) == 0 &&
                          local.sin_family == AF_INET && ntohs(local.sin_port) == local_port;
    const bool on_peer = getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_length) == 0 &&
                         peer.sin_family == AF_INET && ntohs(peer.sin_port) == peer_port;
    if (on_local || on_peer) found.insert(socket_inode(entry.path()));
  }
  found.erase("");
  return found;
}

// The socket inodes a child process started now holds: the child lists its own descriptors.
std::set<std::string> sockets_of_a_child() {
  int out[2];
  EXPECT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  char ls[] = "ls", l[] = "-l", folder[] = "/proc/self/fd";
  char* argv[] = {ls, l, folder, nullptr};
  pid_t child = -1;
  EXPECT_EQ(posix_spawnp(&child, "ls", &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string listing;
  char buf[4096];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) listing.append(buf, static_cast<std::size_t>(n));
  close(out[0]);
  waitpid(child, nullptr, 0);
  std::set<std::string> found;
  for (std::size_t at = listing.find("socket:["); at != std::string::npos; at = listing.find("socket:[", at + 1))
    found.insert(listing.substr(at, listing.find(']', at) - at + 1));
  return found;
}

TEST(AgentServer, AChildProcessInheritsNoneOfTheAgentsOrTheReceiptsSockets) {
  const std::uint16_t port = start_test_agent(SharedPrinterName(""));
  // A kept-alive connection: the agent holds an accepted socket.
  const auto client = connect_loopback(port);
  ASSERT_GE(client, 0);
  ASSERT_TRUE(send_all(client, "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  ASSERT_TRUE(read_until(client, "\"labels\":true}").ends_with("\"labels\":true}"));

  // A receipt send held up by a printer that stops reading.
  const std::uint16_t printer_port = free_loopback_port();
  LoopbackListener printer("127.0.0.1", printer_port, 16, 4096);
  ASSERT_TRUE(printer.listening());
  std::thread sender([printer_port] { (void)send_to_lan_printer("127.0.0.1", printer_port, std::string(16 << 20, 'r')); });
  const auto printer_side = printer.accept_one();
  ASSERT_NE(printer_side, -1);

  // The agent's listener and connection (local port), and the receipt socket (peer port). The
  // test's own client and the printer's side are left out: they are not the program's.
  std::set<std::string> program;
  for (const auto& inode : sockets_on(port, 0)) program.insert(inode);
  for (const auto& inode : sockets_on(0, printer_port)) program.insert(inode);
  EXPECT_EQ(program.size(), 3u) << "expected the listener, one connection and one receipt socket";

  const auto inherited = sockets_of_a_child();
  for (const auto& inode : program) EXPECT_EQ(inherited.count(inode), 0u) << inode << " leaked into the child";

  close_socket(printer_side);  // ends the receipt send
  sender.join();
  close_socket(client);
}

}  // namespace
}  // namespace zelk
