/*
 * Gives tests scoped environment variables and folders, a child run of their own binary, and a
 * small blocking TCP and HTTP client for an agent started on a loopback port. Sockets travel as
 * std::intptr_t, with -1 for a failed connection, and whoever gets one from connect_loopback
 * closes it with close_socket. Reads work against a deadline and return what has arrived by then,
 * so a timeout shows up as short or unparsable data rather than as an error.
 */
#include "test_support.h"

#include "support/thread.h"

#include "label_agent/listener.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <thread>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include "support/text.h"
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace zelk {
namespace {

#ifdef _WIN32
// Socket calls fail on Windows until WSAStartup has run, so a namespace-scope object makes the
// call during static initialization.
struct WinsockInit {
  WinsockInit() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  }
} winsock_init;
using socket_t = SOCKET;
constexpr socket_t bad_socket = INVALID_SOCKET;
#else
using socket_t = int;
constexpr socket_t bad_socket = -1;
#endif

// Keeps an unset variable (nullopt) apart from one set to nothing (empty string), so that
// ScopedEnv can restore either state.
std::optional<std::string> get_env(const char* name) {
#ifdef _WIN32
  const std::wstring wname = to_wide(name);
  // A result of 0 can mean unset or empty, and only the last error tells which; clearing it keeps
  // a stale code from deciding.
  SetLastError(0);
  DWORD needed = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (needed == 0) return GetLastError() == ERROR_ENVVAR_NOT_FOUND ? std::nullopt : std::optional<std::string>("");
  std::wstring value(needed, L'\0');
  // The first call counts the terminating null and the second does not: for "abc" needed is 4,
  // then 3 is returned and the resize drops the null.
  value.resize(GetEnvironmentVariableW(wname.c_str(), value.data(), needed));
  std::string out;
  to_utf8(value, out);
  return out;
#else
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
#endif
}

// True also when the peer has closed or the socket has failed; the recv that follows tells these
// from data. Timeout and poll failure both give false.
bool wait_readable(socket_t fd, int timeout_ms) {
#ifdef _WIN32
  WSAPOLLFD p{fd, POLLRDNORM, 0};
  return WSAPoll(&p, 1, timeout_ms) > 0;
#else
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, timeout_ms) > 0;
#endif
}

}  // namespace

bool is_system_error_text(const std::string& text) {
  const auto open = text.rfind(" (os error ");
  if (open == std::string::npos || open == 0 || text.back() != ')') return false;
  // The marker is 11 characters long and the closing bracket is one more. For "x (os error 2)"
  // open is 1 and the size 14, so one character is taken from index 12: "2".
  const auto digits = text.substr(open + 11, text.size() - open - 12);
  return !digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos;
}

void set_env(const char* name, const std::optional<std::string>& value) {
#ifdef _WIN32
  SetEnvironmentVariableW(to_wide(name).c_str(), value ? to_wide(*value).c_str() : nullptr);
#else
  if (value) ::setenv(name, value->c_str(), 1);
  else ::unsetenv(name);
#endif
}

// The old value is read in the initializer list, before the body overwrites it. Nested scopes on
// one name restore correctly as they unwind in reverse order.
ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : name_(name), old_(get_env(name)) {
  set_env(name, value);
}
ScopedEnv::~ScopedEnv() { set_env(name_.c_str(), old_); }

TempFolder::TempFolder(const std::string& tag) {
  static std::atomic<int> counter{0};
  std::filesystem::path base = std::filesystem::temp_directory_path();
  if (const auto t = get_env("ZELK_TEST_TMP"); t && !t->empty()) base = *t;
#ifdef _WIN32
  const auto pid = GetCurrentProcessId();
#else
  const auto pid = ::getpid();
#endif
  // The process id separates test processes running at once, the counter separates folders within
  // one process: tag "a" in process 70 gives a-70-0, then a-70-1.
  path_ = base / (tag + "-" + std::to_string(pid) + "-" + std::to_string(counter++));
  // Process ids get reused, so a folder left by an earlier run may bear this name.
  std::filesystem::remove_all(path_);
  std::filesystem::create_directories(path_);
}
TempFolder::~TempFolder() {
  std::error_code ec;
  // The error_code overload reports failure without a filesystem exception, which must not leave a
  // destructor.
  std::filesystem::remove_all(path_, ec);
}

ChildProcess::ChildProcess(const std::string& gtest_filter) {
  const std::string arg = "--gtest_filter=" + gtest_filter;
#ifdef _WIN32
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  // The quotes keep a path with spaces as one argument. CreateProcessW may write to the command
  // line, hence the mutable string.
  std::wstring command = L"\"" + std::wstring(self) + L"\" " + to_wide(arg);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (CreateProcessW(self, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
    CloseHandle(info.hThread);
    handle_ = reinterpret_cast<std::intptr_t>(info.hProcess);
  }
#else
  // Resolved before the fork, so the child has little left to do but exec. If that fails, _exit
  // ends it without running the parent's exit handlers or flushing its copied buffers.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execl(self.c_str(), self.c_str(), arg.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  handle_ = pid;
#endif
}

void ChildProcess::kill() {
  // A failed fork also stores -1, and passing that to ::kill would signal every process the user
  // may signal.
  if (handle_ == -1) return;
#ifdef _WIN32
  const HANDLE process = reinterpret_cast<HANDLE>(handle_);
  TerminateProcess(process, 9);
  WaitForSingleObject(process, INFINITE);
  CloseHandle(process);
#else
  ::kill(static_cast<pid_t>(handle_), SIGKILL);
  ::waitpid(static_cast<pid_t>(handle_), nullptr, 0);
#endif
  // The process has been waited for, so its id may be reused; the reset makes a later call, such
  // as the destructor's, do nothing.
  handle_ = -1;
}

ChildProcess::~ChildProcess() { kill(); }

#ifndef _WIN32
int open_descriptors() {
  std::error_code ec;
  std::filesystem::directory_iterator it("/proc/self/fd", ec);
  if (ec) return -1;
  int n = 0;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) ++n;
  // With descriptors 0, 1 and 2 open the loop counts 4, and 3 is returned.
  return n - 1;  // the iterator's own descriptor
}
#endif

std::uint16_t free_loopback_port() {
  socket_t fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose; getsockname then reads the choice back. Closing the socket
  // frees the port for the caller to bind.
  addr.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close_socket(static_cast<std::intptr_t>(fd));
  return ntohs(addr.sin_port);
}

std::intptr_t connect_loopback(std::uint16_t port, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // Each attempt takes a new socket, because the state of one whose connect failed is
    // unspecified. The deadline is checked after the attempt, so at least one is made.
    socket_t fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
      return static_cast<std::intptr_t>(fd);
    }
    close_socket(static_cast<std::intptr_t>(fd));
    if (std::chrono::steady_clock::now() > deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void close_socket(std::intptr_t fd) {
#ifdef _WIN32
  ::closesocket(static_cast<socket_t>(fd));
#else
  ::close(static_cast<int>(fd));
#endif
}

bool send_all(std::intptr_t fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
#ifdef _WIN32
    const int n = ::send(static_cast<socket_t>(fd), bytes.data() + done, static_cast<int>(bytes.size() - done), 0);
#else
    // Without MSG_NOSIGNAL, writing to a closed peer would raise SIGPIPE and end the test process;
    // with it, send returns -1.
    const ssize_t n = ::send(static_cast<int>(fd), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
#endif
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::string read_until_close(std::intptr_t fd, int timeout_ms) {
  std::string out;
  char buf[65536];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // Recomputed on each pass, so a peer that trickles bytes cannot stretch the total wait.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !wait_readable(static_cast<socket_t>(fd), static_cast<int>(left.count()))) break;
    const auto n = ::recv(static_cast<socket_t>(fd), buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

std::uint16_t start_test_agent(SharedPrinterName printer, const ServerLimits& limits,
                               const SpoolerTimeLimits& spooler_limits) {
  const std::uint16_t port = free_loopback_port();
  // The lambda copies the limits, since the detached thread can outlive the caller's objects
  // behind those references.
  EXPECT_TRUE(start_detached_thread(
      [port, printer, limits, spooler_limits] { serve_label_agent("127.0.0.1", port, printer, limits, spooler_limits); }));
  // Connecting retries until the listener is up, so the returned port is ready for use. The agent
  // therefore sees one connection that sends nothing.
  const auto fd = connect_loopback(port);
  EXPECT_GE(fd, 0) << "agent did not start listening";
  close_socket(fd);
  return port;
}

std::string read_until(std::intptr_t fd, const std::string& terminator, int timeout_ms) {
  std::string out;
  char c;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!out.ends_with(terminator)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !wait_readable(static_cast<socket_t>(fd), static_cast<int>(left.count()))) break;
    // Reads one byte at a time so that nothing past the terminator is consumed; the next read on
    // this socket starts right after it.
    if (::recv(static_cast<socket_t>(fd), &c, 1, 0) != 1) break;
    out += c;
  }
  return out;
}

// Names match regardless of case and the first match wins. A missing header and an empty one both
// give an empty string.
std::string HttpReply::header(const std::string& name) const {
  for (const auto& [n, v] : headers) {
    if (n.size() == name.size() &&
        std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
      return v;
  }
  return {};
}

std::optional<HttpReply> parse_http_reply(const std::string& raw) {
  const auto end = raw.find("\r\n\r\n");
  if (end == std::string::npos || (raw.compare(0, 9, "HTTP/1.1 ") != 0 && raw.compare(0, 9, "HTTP/1.0 ") != 0))
    return std::nullopt;
  HttpReply reply;
  reply.raw_head = raw.substr(0, end + 4);
  reply.status = std::atoi(raw.c_str() + 9);
  std::size_t pos = raw.find("\r\n") + 2;
  // The last header's line end is at end, so pos finishes at end + 2. In a reply without headers
  // it starts there and the loop is skipped.
  while (pos < end + 2) {
    const auto eol = raw.find("\r\n", pos);
    const auto line = raw.substr(pos, eol - pos);
    const auto colon = line.find(':');
    std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
    if (!value.empty() && value[0] == ' ') value.erase(0, 1);
    reply.headers.emplace_back(line.substr(0, colon), value);
    pos = eol + 2;
  }
  const std::string length = reply.header("Content-Length");
  // Without Content-Length the body is everything after the head. With it, substr cuts off extra
  // bytes but returns a shorter body if fewer have arrived.
  const std::size_t body_len = length.empty() ? raw.size() - end - 4 : std::stoul(length);
  reply.body = raw.substr(end + 4, body_len);
  return reply;
}

std::optional<HttpReply> http_exchange(std::uint16_t port, const std::string& raw_request, int timeout_ms) {
  const auto fd = connect_loopback(port, timeout_ms);
  if (fd < 0) return std::nullopt;
  std::string raw;
  if (send_all(fd, raw_request)) {
    // Read until the whole reply (head + declared body) is there, or the peer closes.
    char buf[65536];
    // The time for reading starts afresh here, so connecting and reading may each use up
    // timeout_ms.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      if (auto reply = parse_http_reply(raw)) {
        const std::string length = reply->header("Content-Length");
        // Replies with 204 or 100 have no body, so the head completes them. Others without
        // Content-Length are read until the peer closes or time runs out.
        if (reply->status == 204 || reply->status == 100 ||
            (!length.empty() && raw.size() >= reply->raw_head.size() + std::stoul(length)))
          break;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !wait_readable(static_cast<socket_t>(fd), static_cast<int>(left.count()))) break;
      const auto n = ::recv(static_cast<socket_t>(fd), buf, sizeof buf, 0);
      if (n <= 0) break;
      raw.append(buf, static_cast<std::size_t>(n));
    }
  }
  close_socket(fd);
  // A complete head is enough for a result, even if the body was cut short; a failed send leaves
  // raw empty and gives nullopt.
  return parse_http_reply(raw);
}

}  // namespace zelk
