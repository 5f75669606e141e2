// The Windows spooler's job and printer status in the agent's words: the bits as a table of
// cases, and what winspool answers for a real job and real queues (under Wine, its spooler in
// front of the private CUPS server of the spooler tests).
#include <windows.h>
#include <winspool.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>

#include "printing/windows/winspool_status_words.h"
#include "loopback_listener.h"
#include "support/environment.h"
#include "test_support.h"

namespace zelk {
namespace {

using Reasons = std::vector<std::string>;

// A job has one state but may have several reasons. Where bits compete, paused wins over printing
// and printed wins over deleting. Trouble bits such as offline add a reason and give "printing"
// even without the printing bit.
TEST(WinspoolStatusWords, JobStatusBits) {
  struct Case {
    DWORD bits;
    std::string state;
    // Compared as a vector, so order counts: paper-out must come before error, however the bits
    // were combined.
    Reasons reasons;
  } cases[] = {
      {0, "queued", {}},
      {JOB_STATUS_SPOOLING, "queued", {}},
      {JOB_STATUS_RESTART, "queued", {}},
      {JOB_STATUS_PAUSED, "held", {"paused"}},
      {JOB_STATUS_PRINTING, "printing", {}},
      {JOB_STATUS_PRINTING | JOB_STATUS_PAPEROUT | JOB_STATUS_ERROR, "printing", {"paper-out", "error"}},
      {JOB_STATUS_OFFLINE | JOB_STATUS_ERROR, "printing", {"offline", "error"}},
      {JOB_STATUS_USER_INTERVENTION, "printing", {"user-intervention"}},
      {JOB_STATUS_BLOCKED_DEVQ, "failed", {"blocked"}},
      {JOB_STATUS_DELETING, "canceled", {}},
      {JOB_STATUS_DELETED, "canceled", {}},
      {JOB_STATUS_PRINTED, "done", {}},
      {JOB_STATUS_COMPLETE, "done", {}},
      // A printed job on its way out of the queue is done, not canceled.
      {JOB_STATUS_PRINTED | JOB_STATUS_DELETING, "done", {}},
      {JOB_STATUS_PAUSED | JOB_STATUS_PRINTING, "held", {"paused"}},
  };
  for (const auto& c : cases) {
    const auto status = winspool_job_status(c.bits);
    EXPECT_EQ(status.state, c.state) << std::hex << c.bits;
    EXPECT_EQ(status.reasons, c.reasons) << std::hex << c.bits;
  }
}

TEST(WinspoolStatusWords, PrinterStatusBits) {
  struct Case {
    // The job count only decides when nothing else does: no bits and 2 jobs give "printing", but a
    // paused printer with 1 job is "stopped", and the work-offline attribute gives "offline"
    // despite 3 jobs.
    DWORD bits, attributes, jobs;
    // Accepting is separate from the state: a paused or offline printer still accepts jobs, and in
    // this table only a pending deletion turns it off.
    bool accepting;
    std::string state;
    // A reason does not always change the state: low toner is reported while the printer stays
    // "ready". Paused and offline together list both reasons, but the state is "offline".
    Reasons reasons;
  } cases[] = {
      {0, 0, 0, true, "ready", {}},
      {0, 0, 2, true, "printing", {}},  // drivers that set no bit while printing
      {PRINTER_STATUS_PRINTING, 0, 1, true, "printing", {}},
      {PRINTER_STATUS_PROCESSING, 0, 0, true, "printing", {}},
      {PRINTER_STATUS_PAUSED, 0, 1, true, "stopped", {"paused"}},
      {PRINTER_STATUS_PAPER_OUT | PRINTER_STATUS_ERROR, 0, 1, true, "stopped", {"paper-out", "error"}},
      {PRINTER_STATUS_PAPER_JAM, 0, 0, true, "stopped", {"paper-jam"}},
      {PRINTER_STATUS_DOOR_OPEN, 0, 0, true, "stopped", {"cover-open"}},
      {PRINTER_STATUS_NO_TONER, 0, 0, true, "stopped", {"ribbon-out"}},
      {PRINTER_STATUS_TONER_LOW, 0, 0, true, "ready", {"ribbon-low"}},
      {PRINTER_STATUS_OFFLINE, 0, 0, true, "offline", {"offline"}},
      {PRINTER_STATUS_NOT_AVAILABLE, 0, 0, true, "offline", {"offline"}},
      {0, PRINTER_ATTRIBUTE_WORK_OFFLINE, 3, true, "offline", {"offline"}},
      {PRINTER_STATUS_OFFLINE | PRINTER_STATUS_PAUSED, 0, 0, true, "offline", {"paused", "offline"}},
      {PRINTER_STATUS_PENDING_DELETION, 0, 0, false, "stopped", {"pending-deletion"}},
  };
  for (const auto& c : cases) {
    const auto status = winspool_printer_status(c.bits, c.attributes, c.jobs);
    EXPECT_EQ(status.state, c.state) << std::hex << c.bits << " " << c.attributes;
    EXPECT_EQ(status.reasons, c.reasons) << std::hex << c.bits << " " << c.attributes;
    EXPECT_EQ(status.accepting, c.accepting) << std::hex << c.bits;
    EXPECT_EQ(status.jobs, c.jobs);
  }
}

// Reads lines of the form "name port" into a map. A missing file gives an empty map, and a name
// listed twice keeps its last port.
std::map<std::string, std::uint16_t> fixture_queue_ports(const std::filesystem::path& folder) {
  std::map<std::string, std::uint16_t> queues;
  std::ifstream in(folder / "queues.txt", std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    // Splitting at the last space lets a queue name contain spaces: "Label One 9100" gives "Label
    // One" and 9100. A carriage return left by binary mode does no harm, since stoi stops after
    // the digits.
    const auto space = line.rfind(' ');
    if (space != std::string::npos) queues[line.substr(0, space)] = static_cast<std::uint16_t>(std::stoi(line.substr(space + 1)));
  }
  return queues;
}

// The head is the request line without its line end, which is added here. A failed exchange is
// recorded as a test failure and yields a default HttpReply, so callers carry on to their own
// checks.
HttpReply agent_call(std::uint16_t agent, const std::string& head, const std::string& body = "") {
  auto reply = http_exchange(agent, head + "\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: " +
                                        std::to_string(body.size()) + "\r\n\r\n" + body);
  EXPECT_TRUE(reply) << head;
  return reply.value_or(HttpReply{});
}

// What winspool tells about a job the agent printed and about the queues, through the agent.
TEST(SpoolerStatusWine, AJobAndTheQueuesAsWinspoolReportsThem) {
  const auto folder = read_env_path("ZELK_TEST_CUPS_DIR");
  if (!folder) GTEST_SKIP() << "needs the private CUPS server: run through ctest";
  // The listener plays the printer behind the queue, so it must be open on the queue's port before
  // anything is printed. at() throws if the fixture does not list the queue.
  LoopbackListener printer("127.0.0.1", fixture_queue_ports(*folder).at("zelk-status"));
  ASSERT_TRUE(printer.listening());
  const auto agent = start_test_agent(SharedPrinterName("zelk-status"));

  // In the raw string \r\n stays as JSON escapes, which the agent has to decode. The printer is
  // later expected to receive real CR and LF bytes.
  const auto printed = agent_call(agent, "POST /print HTTP/1.1", R"({"tspl":"CLS\r\nPRINT 1\r\n"})");
  ASSERT_EQ(printed.status, 200) << printed.body;
  EXPECT_EQ(printed.body, R"({"ok":true,"printer":"zelk-status"})");
  const std::string id = printed.header("X-Zelk-Job");
  // StartDocPrinter returns 0 on failure, so the pattern demands a positive number without leading
  // zeros. The test stops here otherwise, because the id becomes part of the path requested below.
  ASSERT_TRUE(std::regex_match(id, std::regex("[1-9][0-9]*"))) << "StartDocPrinterW's id: " << id;
  // Browsers hide a custom header from cross-origin scripts unless the reply names it here.
  EXPECT_EQ(printed.header("Access-Control-Expose-Headers"), "X-Zelk-Job");

  const auto connection = printer.accept_one(60000);
  ASSERT_NE(connection, -1) << "no job reached the printer";
  EXPECT_EQ(read_all(connection), "CLS\r\nPRINT 1\r\n");
  close_socket(connection);

  // Asked only after the printer side has read the whole job and closed, so that "done" is the
  // state to expect. With id 7 the path is /jobs/7 and the body holds the bare number 7.
  const auto job = agent_call(agent, "GET /jobs/" + id + " HTTP/1.1");
  EXPECT_EQ(job.status, 200) << job.body;
  EXPECT_EQ(job.body, R"({"job":{"id":)" + id + R"(,"printer":"zelk-status","reasons":[],"state":"done"},"ok":true})");

  // A missing queue or an empty name is not an HTTP error: the reply is still 200, and the state
  // tells "missing" from "not-set". The first row also needs the job above to have left the queue,
  // as it expects 0 jobs.
  struct Case {
    std::string printer, body;
  } cases[] = {
      {"zelk-status", R"({"ok":true,"status":{"accepting":true,"jobs":0,"name":"zelk-status","reasons":[],"state":"ready"}})"},
      {"zelk-no-such-queue", R"({"ok":true,"status":{"accepting":false,"jobs":0,"name":"zelk-no-such-queue","reasons":[],"state":"missing"}})"},
      {"", R"({"ok":true,"status":{"accepting":false,"jobs":0,"name":"","reasons":[],"state":"not-set"}})"},
  };
  for (const auto& c : cases) {
    // The printer name is handed over when an agent starts, so each row starts its own agent.
    const auto status = agent_call(start_test_agent(SharedPrinterName(c.printer)), "GET /label-printer/status HTTP/1.1");
    EXPECT_EQ(status.status, 200);
    EXPECT_EQ(status.body, c.body);
  }
  // Wine's spooler knows nothing of CUPS' paused queue: it is as ready as any other.
  const auto paused = agent_call(start_test_agent(SharedPrinterName("zelk-paused")), "GET /label-printer/status HTTP/1.1");
  EXPECT_EQ(paused.status, 200);
  EXPECT_EQ(paused.body, R"({"ok":true,"status":{"accepting":true,"jobs":0,"name":"zelk-paused","reasons":[],"state":"ready"}})");
}

}  // namespace
}  // namespace zelk
