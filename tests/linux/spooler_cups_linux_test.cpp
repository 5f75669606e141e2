// CUPS backend cases that need another server than the fixture's: libcups takes the server from
// CUPS_SERVER, which the backend reads afresh on every call.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <tuple>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "printing/spooler.h"
#include "support/environment.h"
#include "test_support.h"

namespace zelk {
namespace {

const std::string NOT_SET = "Label printer not set \xE2\x80\x94 pick the TVS / barcode printer in Label Design";

TEST(SpoolerCupsServer, ServerWithoutQueuesGivesEmptyList) {
  const auto folder = read_env_path("ZELK_TEST_CUPS_DIR");
  if (!folder) GTEST_SKIP() << "needs the private CUPS server: run through ctest";
  ScopedEnv server("CUPS_SERVER", (*folder / "empty" / "cups.sock").string());
  const auto printers = list_printers();
  ASSERT_TRUE(printers) << printers.error();
  EXPECT_EQ(*printers, std::vector<std::string>{});
  const auto spooled = spool_raw_job("zelk-bytes", "PRINT 1\r\n");
  ASSERT_FALSE(spooled);
  EXPECT_EQ(spooled.error(), "OpenPrinter zelk-bytes: The printer or class does not exist. (client-error-not-found)");
}

TEST(SpoolerCupsServer, QueueRefusingJobsFailsToStartTheDocument) {
  if (!read_env_path("ZELK_TEST_CUPS_DIR")) GTEST_SKIP() << "needs the private CUPS server: run through ctest";
  // The fixture's CUPS_SERVER: the queue exists (it opens) but takes no new jobs.
  const auto spooled = spool_raw_job("zelk-rejecting", "PRINT 1\r\n");
  ASSERT_FALSE(spooled);
  // The cause is the server's own text.
  EXPECT_EQ(spooled.error(),
            "StartDocPrinter failed on zelk-rejecting: Destination \"zelk-rejecting\" is not accepting jobs. "
            "(server-error-not-accepting-jobs)");
}

// A page's raw job gets the server's own reason where a label job gets the step that failed.
TEST(SpoolerCupsServer, QueueRefusingJobsGivesItsReasonToRawJobs) {
  if (!read_env_path("ZELK_TEST_CUPS_DIR")) GTEST_SKIP() << "needs the private CUPS server: run through ctest";
  const auto spooled = spool_raw_printer_job("zelk-rejecting", "\x1b\x70\x00\x19\xfa");
  ASSERT_FALSE(spooled);
  EXPECT_TRUE(spooled.error().starts_with("Print to zelk-rejecting: ")) << spooled.error();
  EXPECT_TRUE(spooled.error().ends_with("(server-error-not-accepting-jobs)")) << spooled.error();
}

TEST(SpoolerCupsServer, NoServerRunningGivesEmptyList) {
  TempFolder folder("spooler-no-server");
  ScopedEnv server("CUPS_SERVER", (folder.path() / "cups.sock").string());
  const auto printers = list_printers();
  ASSERT_TRUE(printers) << printers.error();
  EXPECT_EQ(*printers, std::vector<std::string>{});
  // Printing needs the server: the queue cannot be reached.
  const auto spooled = spool_raw_job("zelk-bytes", "PRINT 1\r\n");
  ASSERT_FALSE(spooled);
  EXPECT_TRUE(spooled.error().starts_with("OpenPrinter zelk-bytes: ")) << spooled.error();
  EXPECT_TRUE(spooled.error().ends_with("(server-error-service-unavailable)")) << spooled.error();
  const auto raw = spool_raw_printer_job("zelk-bytes", "x");
  ASSERT_FALSE(raw);
  EXPECT_TRUE(raw.error().starts_with("Print to zelk-bytes: ")) << raw.error();
  EXPECT_TRUE(raw.error().ends_with("(server-error-service-unavailable)")) << raw.error();
  const auto choices = printer_choices();
  ASSERT_TRUE(choices) << choices.error();
  EXPECT_EQ(choices->default_printer, "");
  EXPECT_EQ(choices->printers, std::vector<std::string>{});
}

// A stand-in CUPS server on a local socket that counts connections and hangs up on each at once.
class HangUpServer {
 public:
  explicit HangUpServer(const std::filesystem::path& socket_path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    socket_path.string().copy(addr.sun_path, sizeof addr.sun_path - 1);
    ready_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd_, 16) == 0;
  }
  ~HangUpServer() { ::close(fd_); }
  bool ready() const { return ready_; }

  // Accepts and closes every connection waiting now (the socket does not block); gives how many
  // there were.
  int hang_up_waiting() {
    int count = 0;
    for (int conn; (conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0 || errno == EINTR;) {
      if (conn >= 0) ::close(conn), ++count;
    }
    return count;
  }

  // Serves on a thread until stop(): each connection is closed as soon as it arrives.
  void serve() {
    worker_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) > 0) served_ += hang_up_waiting();
      }
    });
  }
  int stop() {
    stop_ = true;
    worker_.join();
    return served_;
  }

 private:
  int fd_ = -1;
  bool ready_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<int> served_{0};
  std::thread worker_;
};

TEST(SpoolerCupsServer, RefusedJobsMakeNoServerContact) {
  TempFolder folder("spooler-no-contact");
  const auto socket_path = folder.path() / "cups.sock";
  HangUpServer server(socket_path);
  ASSERT_TRUE(server.ready());
  ScopedEnv cups("CUPS_SERVER", socket_path.string());

  for (const auto& [name, bytes, error] : {std::tuple<std::string, std::string, std::string>{"  ", "PRINT 1\r\n", NOT_SET},
                                          {"\xE3\x80\x80", "PRINT 1\r\n", NOT_SET},
                                          {"zelk-bytes", "", "No label bytes"}}) {
    const auto spooled = spool_raw_job(name, bytes);
    ASSERT_FALSE(spooled);
    EXPECT_EQ(spooled.error(), error);
  }
  // A connection attempt would be waiting in the backlog now.
  EXPECT_EQ(server.hang_up_waiting(), 0);

  // The same server does see a call that reaches the spooler, which then fails to list.
  server.serve();
  const auto printers = list_printers();
  EXPECT_GT(server.stop(), 0);
  ASSERT_FALSE(printers);
  EXPECT_TRUE(printers.error().starts_with("EnumPrinters: ")) << printers.error();
}

}  // namespace
}  // namespace zelk
