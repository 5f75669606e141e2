// Helpers shared by the tests: environment changes undone at scope end, private folders,
// loopback ports and a small blocking HTTP client.
#pragma once

#include <gmock/gmock.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "label_agent/routes/blocking_work.h"
#include "label_agent/setting/printer_setting.h"
#include "label_agent/server/server_limits.h"

namespace zelk {

// True when text is "<something> (os error N)" with a decimal N: the program's system error form.
bool is_system_error_text(const std::string& text);
MATCHER(IsSystemErrorText, "is a system error text \"<text> (os error N)\"") { return is_system_error_text(arg); }

// Sets (or, with nullopt, removes) an environment variable and restores it at scope end. On
// Windows it goes through the wide API so that the product's GetEnvironmentVariableW sees it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};
void set_env(const char* name, const std::optional<std::string>& value);

// A new empty folder of this test's own, removed at scope end.
class TempFolder {
 public:
  explicit TempFolder(const std::string& tag);
  ~TempFolder();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A copy of this test program running one test (by gtest filter), with the current environment.
class ChildProcess {
 public:
  explicit ChildProcess(const std::string& gtest_filter);
  ~ChildProcess();
  void kill();  // ends it at once (SIGKILL / TerminateProcess) and waits for it
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

 private:
  std::intptr_t handle_ = -1;
};

// Starts a label agent on a loopback port of its own (on a detached thread, for the rest of the
// test program) and gives the port once it accepts connections.
std::uint16_t start_test_agent(SharedPrinterName printer, const ServerLimits& limits = {},
                               const SpoolerTimeLimits& spooler_limits = {});

#ifndef _WIN32
// How many descriptors the process has open; -1 when even listing them needs one more than is
// left.
int open_descriptors();
#endif

// A loopback TCP port that was free a moment ago (bound to port 0 and released).
std::uint16_t free_loopback_port();

// Connects to 127.0.0.1:port, retrying until the port accepts or the deadline passes; gives the
// socket descriptor or -1.
std::intptr_t connect_loopback(std::uint16_t port, int timeout_ms = 10000);
void close_socket(std::intptr_t fd);
bool send_all(std::intptr_t fd, const std::string& bytes);
// Reads until the peer closes (or the deadline passes).
std::string read_until_close(std::intptr_t fd, int timeout_ms = 10000);

// Reads byte by byte until the received bytes end with terminator (or the peer closes, or the
// deadline passes); never reads past the terminator.
std::string read_until(std::intptr_t fd, const std::string& terminator, int timeout_ms = 10000);

struct HttpReply {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // in received order
  std::string body;
  std::string raw_head;
  std::string header(const std::string& name) const;  // first value with that name (any case), or ""
};
// Sends a raw request (Connection: close is the caller's choice) and parses one reply.
std::optional<HttpReply> http_exchange(std::uint16_t port, const std::string& raw_request, int timeout_ms = 10000);
// Parses one HTTP reply from the front of raw bytes.
std::optional<HttpReply> parse_http_reply(const std::string& raw);

}  // namespace zelk
