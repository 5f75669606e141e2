/*
 * Answers HTTP requests on loopback sockets from a table of pages and keeps what is posted back,
 * so that a test can read it. The constructor binds, learns the port and starts accept_loop, which
 * hands each accepted socket to a thread running serve. Pages, reports, the request log and the
 * callback are shared between those threads and the test under mutex_. A pipe ends it all: the
 * destructor writes one byte, which wakes the poll in accept_loop and in each waiting serve, then
 * joins the threads before closing the descriptors.
 */
#include "gui/page_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstring>

namespace zelk {

PageServer::PageServer(std::uint16_t port) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 64) != 0) {
    ADD_FAILURE() << "page server cannot listen on 127.0.0.1:" << port << ": " << std::strerror(errno);
    return;
  }
  // With port 0 the kernel picks the port, so it is read back here; url() builds on port_, which
  // is set before the acceptor starts.
  socklen_t length = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe: " << std::strerror(errno);
  acceptor_ = std::thread([this] { accept_loop(); });
}

PageServer::~PageServer() {
  if (stop_pipe_[1] >= 0) {
    (void)::write(stop_pipe_[1], "x", 1);
  }
  // The acceptor is joined first: it alone adds to connections_, so the loop after it walks a list
  // that no longer grows. The byte in the pipe is never read, so it stays visible to every thread
  // that polls.
  if (acceptor_.joinable()) acceptor_.join();
  for (auto& t : connections_) t.join();
  for (int fd : {listener_, stop_pipe_[0], stop_pipe_[1]}) {
    if (fd >= 0) ::close(fd);
  }
}

void PageServer::page(const std::string& path, const std::string& html, const std::vector<std::string>& extra_headers) {
  std::lock_guard lock(mutex_);
  pages_[path] = Page{html, extra_headers};
}

void PageServer::on_report(std::function<void(const std::string&, const std::string&)> callback) {
  std::lock_guard lock(mutex_);
  on_report_ = std::move(callback);
}

std::optional<std::string> PageServer::report(const std::string& name) const {
  std::lock_guard lock(mutex_);
  const auto found = reports_.find(name);
  return found == reports_.end() ? std::nullopt : std::optional<std::string>(found->second);
}

std::vector<std::string> PageServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void PageServer::accept_loop() {
  for (;;) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) return;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    connections_.emplace_back([this, fd] { serve(fd); });
  }
}

void PageServer::serve(int fd) {
  std::string data;
  char buffer[4096];
  std::size_t head_end = std::string::npos;
  std::size_t body_length = 0;
  for (;;) {
    // A connection that never sends (a browser's spare connection) ends when the server stops.
    pollfd p[2] = {{fd, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (::poll(p, 2, -1) <= 0 || p[1].revents != 0) break;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
    if (head_end == std::string::npos) {
      head_end = data.find("\r\n\r\n");
      if (head_end == std::string::npos) continue;
      std::string head = data.substr(0, head_end);
      for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      const auto at = head.find("\r\ncontent-length:");
      // The 17 skips the line break and "content-length:", and stoul passes over the blank before
      // the digits. The head was lowered first because header names may come in any case.
      if (at != std::string::npos) body_length = std::stoul(head.substr(at + 17));
    }
    if (data.size() >= head_end + 4 + body_length) break;
  }
  std::string reply = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  if (head_end != std::string::npos) {
    const std::string line = data.substr(0, data.find("\r\n"));
    const auto first = line.find(' '), second = line.rfind(' ');
    const std::string method = line.substr(0, first);
    // For "GET /pos?x=1 HTTP/1.1" the blanks are at 3 and 12, so the target is the 8 characters
    // "/pos?x=1" and the path is "/pos".
    const std::string target = line.substr(first + 1, second - first - 1);
    const std::string path = target.substr(0, target.find('?'));
    const std::string body = data.substr(head_end + 4, body_length);
    std::function<void(const std::string&, const std::string&)> callback;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(target);
      if (method == "POST" && path.starts_with("/report/")) {
        reports_[path.substr(8)] = body;
        callback = on_report_;
        reply = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";
      } else if (const auto found = pages_.find(path); method == "GET" && found != pages_.end()) {
        reply = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n";
        for (const auto& h : found->second.headers) reply += h + "\r\n";
        reply += "Content-Length: " + std::to_string(found->second.html.size()) + "\r\nConnection: close\r\n\r\n" +
                 found->second.html;
      }
    }
    // Called on a copy and after the lock is released, so that the callback may itself call
    // report() or requests(); under the lock that would deadlock. The report is already stored,
    // and the reply goes out only after the callback returns.
    if (callback) callback(path.substr(8), body);
  }
  for (std::size_t sent = 0; sent < reply.size();) {
    // send may take only part of the reply, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error instead of a SIGPIPE that would end the test program.
    const ssize_t n = ::send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

}  // namespace zelk
