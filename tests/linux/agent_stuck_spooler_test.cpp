// The label agent while the spooler does not answer: CUPS_SERVER points at a loopback listener
// that accepts connections and never replies, so every spooler call hangs on a worker. The agent
// must go on answering everything else, give each hung call its 500 at its bound, and refuse
// spooler work at once when every spooler worker is stuck.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "loopback_listener.h"
#include "test_support.h"

namespace zelk {
namespace {

using namespace std::chrono_literals;

const std::string PAGE = "Origin: http://localhost:5173\r\n";
const std::string SMALL_JOB = R"({"shop":"Shop","rows":[{"name":"Tea 500g","barcode":"P-77","rate":120,"qty":2}]})";

// A spooler that takes every connection and never says a word, until it goes away.
class SilentSpooler {
 public:
  SilentSpooler()
      : port_(free_loopback_port()), listener_(std::make_unique<LoopbackListener>("127.0.0.1", port_, 64)) {
    thread_ = std::thread([this] {
      while (!stopping_) {
        const auto connection = listener_->accept_one(100);
        if (connection == -1) continue;
        const std::lock_guard lock(mutex_);
        connections_.push_back(connection);
        changed_.notify_all();
      }
    });
  }
  ~SilentSpooler() { go_away(); }
  // Closes the listener and every connection: the calls waiting on it fail, and so does any
  // call that tries again.
  void go_away() {
    if (stopping_.exchange(true)) return;
    thread_.join();
    listener_.reset();
    for (const auto connection : connections_) close_socket(connection);
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  // Waits until count calls have reached the spooler (or a safety net of 30 s passes).
  bool wait_for_calls(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 30s, [&] { return connections_.size() >= count; });
  }

 private:
  std::uint16_t port_;
  std::unique_ptr<LoopbackListener> listener_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::intptr_t> connections_;
  std::thread thread_;
};

std::string request(const std::string& method, const std::string& target, const std::string& body = "") {
  return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + PAGE +
         (body.empty() ? "" : "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n") +
         "\r\n" + body;
}

// Sends a request on a connection of its own and leaves it waiting for its reply.
std::future<std::optional<HttpReply>> send_waiting(std::uint16_t port, std::string raw) {
  return std::async(std::launch::async, [port, raw] { return http_exchange(port, raw, 60000); });
}

class AgentStuckSpooler : public testing::Test {
 protected:
  SilentSpooler spooler_;
  TempFolder folder_{"agent-stuck-spooler"};
  ScopedEnv local_app_data_{"LOCALAPPDATA", folder_.path().string()};
  ScopedEnv cups_server_{"CUPS_SERVER", spooler_.address()};
};

TEST_F(AgentStuckSpooler, OtherRequestsAndASlowUploadAreServedWhileSpoolerCallsHang) {
  // Bounds far beyond the test: the calls hang for as long as it runs.
  const auto port = start_test_agent(SharedPrinterName("labels"), {}, {600s, 600s, 600s});
  std::vector<std::future<std::optional<HttpReply>>> hung;
  for (int i = 0; i < 2; ++i) hung.push_back(send_waiting(port, request("GET", "/printers")));
  for (int i = 0; i < 2; ++i) hung.push_back(send_waiting(port, request("POST", "/print", SMALL_JOB)));
  // Both lists and the first print are with the spooler; the second print waits behind the first
  // for the same printer.
  ASSERT_TRUE(spooler_.wait_for_calls(3));

  const auto health = http_exchange(port, request("GET", "/health"));
  ASSERT_TRUE(health) << "the agent did not answer /health while the spooler hung";
  EXPECT_EQ(health->status, 200);
  const auto preview = http_exchange(port, request("POST", "/preview", SMALL_JOB));
  ASSERT_TRUE(preview) << "the agent did not answer /preview while the spooler hung";
  EXPECT_EQ(preview->status, 200);
  EXPECT_EQ(preview->header("Content-Type"), "image/png");

  // 200 KB (the job padded with JSON white space) at about 100 KB/s: the loop reads it as it
  // comes and the one worker left for previews draws it.
  const std::string big = SMALL_JOB.substr(0, SMALL_JOB.size() - 1) + std::string(200'000, ' ') + "}";
  const auto fd = connect_loopback(port);
  ASSERT_GE(fd, 0);
  const std::string raw = request("POST", "/preview", big);
  for (std::size_t sent = 0; sent < raw.size(); sent += 10'000) {
    ASSERT_TRUE(send_all(fd, raw.substr(sent, 10'000)));
    std::this_thread::sleep_for(100ms);  // the pace of the upload, not a wait for anything
  }
  const auto upload = parse_http_reply(read_until_close(fd));
  close_socket(fd);
  ASSERT_TRUE(upload) << "the slow upload got no reply";
  EXPECT_EQ(upload->status, 200);
  EXPECT_TRUE(upload->body == preview->body) << "the padded job's picture differs from the job's";

  for (auto& call : hung) EXPECT_NE(call.wait_for(0s), std::future_status::ready);
  // Once the spooler is gone, each hung call fails on its worker and its page hears so.
  spooler_.go_away();
  for (auto& call : hung) {
    const auto reply = call.get();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 500);
  }
}

TEST_F(AgentStuckSpooler, HungCallsGetTheirBoundAndThenSpoolerWorkIsBusy) {
  const auto port = start_test_agent(SharedPrinterName("labels"), {}, {2s, 3s, 2s});
  // As many spooler calls as the spooler may hold workers: each gets its 500 at its bound.
  std::vector<std::future<std::optional<HttpReply>>> calls;
  calls.push_back(send_waiting(port, request("GET", "/printers")));
  calls.push_back(send_waiting(port, request("GET", "/label-printer/status")));
  calls.push_back(send_waiting(port, request("POST", "/print", SMALL_JOB)));
  const std::vector<std::string> texts = {"Spooler did not answer within 2 s: list printers",
                                          "Spooler did not answer within 2 s: printer status",
                                          "Spooler did not answer within 3 s: print job"};
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const auto reply = calls[i].get();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 500);
    EXPECT_EQ(reply->body, R"({"error":")" + texts[i] + R"(","ok":false})");
  }
  ASSERT_TRUE(spooler_.wait_for_calls(3));

  // Their workers are still stuck: more spooler work is refused at once, the rest is served.
  for (const auto& [method, target, body] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"GET", "/printers", ""}, {"POST", "/print", SMALL_JOB}, {"PUT", "/label-printer", R"({"name":"x"})"}}) {
    const auto busy = http_exchange(port, request(method, target, body));
    ASSERT_TRUE(busy) << target;
    EXPECT_EQ(busy->status, 503) << target;
    EXPECT_EQ(busy->body, R"({"error":"Busy: try again","ok":false})") << target;
    EXPECT_EQ(busy->header("Retry-After"), "1") << target;
    EXPECT_EQ(busy->header("Access-Control-Allow-Origin"), "http://localhost:5173") << target;
  }
  const auto health = http_exchange(port, request("GET", "/health"));
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  const auto preview = http_exchange(port, request("POST", "/preview", SMALL_JOB));
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->status, 200);
}

}  // namespace
}  // namespace zelk
