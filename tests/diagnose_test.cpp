// `zelk diagnose`, the real tool, against a port held by another program and a label printer the
// spooler does not have.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <functional>
#include <thread>

#include "label_agent/setting/printer_setting.h"
#include "support/environment.h"
#include "test_support.h"
#include "zelk_tool_run.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace zelk {
namespace {

namespace asio = boost::asio;

// The tool's setting and log live in the test's own folder.
struct DiagnoseHome {
  TempFolder folder{"diagnose"};
  ScopedEnv local{"LOCALAPPDATA", folder.path().string()};
  ScopedEnv state{"XDG_STATE_HOME", (folder.path() / "state").string()};
};

// A program that is not the label agent on a loopback port: it takes each connection and closes it.
class OtherProgramOnPort {
 public:
  OtherProgramOnPort() : acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
    accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~OtherProgramOnPort() {
    io_.stop();
    thread_.join();
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  void accept() {
    acceptor_.async_accept([this](boost::system::error_code ec, asio::ip::tcp::socket socket) {
      if (ec) return;
      socket.close();
      accept();
    });
  }
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::thread thread_;
};

#ifndef _WIN32
std::string own_pid() { return std::to_string(::getpid()); }
#endif

TEST(Diagnose, PortHeldByAnotherProgram) {
  DiagnoseHome home;
  OtherProgramOnPort other;
  const auto run = run_zelk_tool({"diagnose", "--port", std::to_string(other.port())}, "");
  EXPECT_EQ(run.status, 1) << run.output << run.error_output;
  EXPECT_NE(run.output.find("  answers: no ("), std::string::npos) << run.output;
#ifndef _WIN32
  // This test program holds the port. (Wine does not tell which process owns a socket.)
  EXPECT_NE(run.output.find("  held by: zelk_tests (pid " + own_pid() + ")\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("Port " + std::to_string(other.port()) + " is held by zelk_tests"), std::string::npos)
      << run.output;
#endif
  EXPECT_NE(run.output.find("Port " + std::to_string(other.port()) + " is held by "), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("which is not the label agent: close that program"), std::string::npos) << run.output;
  EXPECT_NE(run.error_output.find("problem(s) found"), std::string::npos) << run.error_output;
}

TEST(Diagnose, NothingOnThePortMeansTheAgentIsNotRunning) {
  DiagnoseHome home;
  const auto run = run_zelk_tool({"diagnose", "--port", std::to_string(free_loopback_port())}, "");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.output.find("  held by: nothing listens on the port"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("The label agent is not running: start Zelk Counter"), std::string::npos) << run.output;
}

// Needs the private CUPS server (the Spooler prefix gives it): the chosen printer is not among its queues.
TEST(SpoolerDiagnose, MissingLabelPrinterAndARunningAgent) {
  if (!read_env_path("ZELK_TEST_CUPS_DIR")) GTEST_SKIP() << "needs the private CUPS server: run through ctest";
  DiagnoseHome home;
  ASSERT_TRUE(save_label_printer_setting("zelk-no-such-queue"));
  const std::uint16_t port = start_test_agent(SharedPrinterName("zelk-no-such-queue"));
  const auto zip = home.folder.path() / "diagnosis.zip";
  const auto run = run_zelk_tool({"diagnose", "--port", std::to_string(port), "--zip", zip.string()}, "");
  EXPECT_EQ(run.status, 1) << run.output << run.error_output;
  EXPECT_NE(run.output.find("  answers: yes, {\"ok\":true,\"service\":\"zelk-label\""), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("  chosen: 'zelk-no-such-queue'\n  state: missing"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("The chosen label printer 'zelk-no-such-queue' is not in the spooler"), std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("\n  zelk-bytes\n"), std::string::npos) << "the spooler's printers: " << run.output;
  EXPECT_EQ(run.output.find("Port " + std::to_string(port)), std::string::npos) << "the agent holds its own port";
  EXPECT_TRUE(std::filesystem::exists(zip)) << run.error_output;
}

}  // namespace
}  // namespace zelk
