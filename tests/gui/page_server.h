// A small HTTP server on 127.0.0.1 for the window tests: serves the test's pages and collects what
// the pages report (POST /report/<name>). One thread accepts; each connection gets a thread of its
// own and is closed after one exchange.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zelk {

class PageServer {
 public:
  // Listens on the port (0: any free port). Fails the test when it cannot bind.
  explicit PageServer(std::uint16_t port = 0);
  ~PageServer();
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  // Serves html for GET path (the path without its query); extra_headers are whole header lines.
  void page(const std::string& path, const std::string& html, const std::vector<std::string>& extra_headers = {});
  // Called, on the connection's thread, for every report as it arrives.
  void on_report(std::function<void(const std::string& name, const std::string& body)> callback);

  std::optional<std::string> report(const std::string& name) const;
  // Every request line target received so far, in order.
  std::vector<std::string> requests() const;

 private:
  struct Page {
    std::string html;
    std::vector<std::string> headers;
  };
  void accept_loop();
  void serve(int fd);

  int listener_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::map<std::string, Page> pages_;
  std::map<std::string, std::string> reports_;
  std::vector<std::string> requests_;
  std::function<void(const std::string&, const std::string&)> on_report_;
  std::vector<std::thread> connections_;
};

}  // namespace zelk
