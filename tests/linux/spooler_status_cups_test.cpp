// Label jobs followed to their end and the label printer's state, through the agent's HTTP
// interface and the private CUPS server of the spooler tests (scripts/cups-fixture.sh): a queue
// whose printer (a loopback listener of the test's) takes the job, a disabled queue, a queue that
// refuses jobs and a queue whose printer never answers.
#include <cups/cups.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <regex>
#include <thread>

#include "printing/spooler.h"
#include "loopback_listener.h"
#include "support/environment.h"
#include "test_support.h"

namespace zelk {
namespace {

using Clock = std::chrono::steady_clock;

std::map<std::string, std::uint16_t> fixture_queue_ports(const std::filesystem::path& folder) {
  std::map<std::string, std::uint16_t> queues;
  std::ifstream in(folder / "queues.txt", std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    const auto space = line.rfind(' ');
    if (space != std::string::npos) queues[line.substr(0, space)] = static_cast<std::uint16_t>(std::stoi(line.substr(space + 1)));
  }
  return queues;
}

class SpoolerStatusCups : public testing::Test {
 protected:
  void SetUp() override {
    const auto folder = read_env_path("ZELK_TEST_CUPS_DIR");
    if (!folder) GTEST_SKIP() << "needs the private CUPS server: run through ctest";
    queues_ = fixture_queue_ports(*folder);
  }

  HttpReply get(std::uint16_t agent, const std::string& target) {
    auto reply = http_exchange(agent, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://localhost:5173\r\n"
                                      "Connection: close\r\n\r\n");
    EXPECT_TRUE(reply) << target;
    return reply.value_or(HttpReply{});
  }

  // Prints a label through the agent; gives the job id from the reply's header.
  std::string print(std::uint16_t agent) {
    const std::string body = R"re({"tspl":"CLS\r\nPRINT 1\r\n"})re";
    const auto reply = http_exchange(agent, "POST /print HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://localhost:5173\r\n"
                                            "Connection: close\r\nContent-Length: " + std::to_string(body.size()) +
                                            "\r\n\r\n" + body);
    EXPECT_TRUE(reply && reply->status == 200) << (reply ? reply->body : "no reply");
    return reply ? reply->header("X-Zelk-Job") : "";
  }

  // Asks for the job until its state is one of `states` or the deadline passes; gives the last
  // reply's body.
  std::string wait_for_job(std::uint16_t agent, const std::string& id, const std::vector<std::string>& states,
                           std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto deadline = Clock::now() + limit;
    std::string body;
    for (;;) {
      const auto reply = get(agent, "/jobs/" + id);
      body = reply.body;
      for (const auto& state : states)
        if (body.find(R"re("state":")re" + state + "\"") != std::string::npos) return body;
      if (reply.status != 200 || Clock::now() > deadline) return body;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  std::map<std::string, std::uint16_t> queues_;
};

// The job id is a number, and only the print reply lets the page read it.
void expect_job_header(const HttpReply& reply, const std::string& id) {
  EXPECT_TRUE(std::regex_match(id, std::regex("[1-9][0-9]*"))) << id;
  EXPECT_EQ(reply.header("Access-Control-Expose-Headers"), "X-Zelk-Job");
}

TEST_F(SpoolerStatusCups, AJobThatThePrinterTakesReachesDone) {
  LoopbackListener printer("127.0.0.1", queues_.at("zelk-status"));
  ASSERT_TRUE(printer.listening());
  const auto agent = start_test_agent(SharedPrinterName("zelk-status"));

  const std::string body = R"re({"tspl":"CLS\r\nPRINT 1\r\n"})re";
  const auto printed = http_exchange(agent, "POST /print HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://localhost:5173\r\n"
                                            "Connection: close\r\nContent-Length: " + std::to_string(body.size()) +
                                            "\r\n\r\n" + body);
  ASSERT_TRUE(printed);
  EXPECT_EQ(printed->body, R"re({"ok":true,"printer":"zelk-status"})re") << "the body stays as it was";
  const std::string id = printed->header("X-Zelk-Job");
  expect_job_header(*printed, id);
  // The header comes after the CORS headers, its exposure first.
  std::vector<std::string> names;
  for (const auto& [name, value] : printed->headers) names.push_back(name);
  const auto vary = std::find(names.begin(), names.end(), "Vary");
  ASSERT_LE(vary + 3, names.end());
  EXPECT_EQ(*(vary + 1), "Access-Control-Expose-Headers");
  EXPECT_EQ(*(vary + 2), "X-Zelk-Job");

  // The printer reads the job and closes.
  const auto connection = printer.accept_one(60000);
  ASSERT_NE(connection, -1) << "no job reached the printer";
  EXPECT_EQ(read_all(connection), "CLS\r\nPRINT 1\r\n");
  close_socket(connection);

  const std::string done = wait_for_job(agent, id, {"done"});
  EXPECT_TRUE(std::regex_match(done, std::regex(R"re(\{"job":\{"id":)re" + id +
                                                R"re(,"printer":"zelk-status","reasons":\[[^\]]*\],"state":"done"\},"ok":true\})re")))
      << done;

  // No other reply exposes the header.
  const auto status = get(agent, "/label-printer/status");
  EXPECT_EQ(status.header("Access-Control-Expose-Headers"), "");
  EXPECT_EQ(get(agent, "/jobs/" + id).header("Access-Control-Expose-Headers"), "");
}

// A job CUPS no longer holds (purged from its history) reads as it does on Windows, where printed
// jobs leave the queue: the last end state the agent saw, else done.
TEST_F(SpoolerStatusCups, AJobCupsNoLongerHoldsReadsItsLastEndState) {
  LoopbackListener printer("127.0.0.1", queues_.at("zelk-status"));
  ASSERT_TRUE(printer.listening());
  const auto agent = start_test_agent(SharedPrinterName("zelk-status"));
  const auto print_and_take = [&] {
    const std::string id = print(agent);
    const auto connection = printer.accept_one(60000);
    EXPECT_NE(connection, -1) << "no job reached the printer";
    if (connection != -1) {
      read_all(connection);
      close_socket(connection);
    }
    return id;
  };
  // Seen done by the agent, then purged.
  const std::string seen = print_and_take();
  ASSERT_FALSE(seen.empty());
  ASSERT_NE(wait_for_job(agent, seen, {"done"}).find(R"re("state":"done")re"), std::string::npos);
  // Never asked about until it was purged: CUPS' own word for its end is waited for directly.
  const std::string unseen = print_and_take();
  ASSERT_FALSE(unseen.empty());
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  for (bool completed = false; !completed && Clock::now() < deadline;) {
    cups_job_t* list = nullptr;
    const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &list, "zelk-status", 0, CUPS_WHICHJOBS_COMPLETED);
    for (int i = 0; i < count; ++i) completed = completed || list[i].id == std::stoi(unseen);
    cupsFreeJobs(count, list);
    if (!completed) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // CUPS keeps a completed job in its history; purging the queue's jobs drops that too.
  cupsCancelJob2(CUPS_HTTP_DEFAULT, "zelk-status", CUPS_JOBID_ALL, 1);
  cups_job_t* left = nullptr;
  const int kept = cupsGetJobs2(CUPS_HTTP_DEFAULT, &left, "zelk-status", 0, CUPS_WHICHJOBS_ALL);
  for (int i = 0; i < kept; ++i) {
    EXPECT_NE(left[i].id, std::stoi(seen)) << "CUPS still holds the job";
    EXPECT_NE(left[i].id, std::stoi(unseen)) << "CUPS still holds the job";
  }
  cupsFreeJobs(kept, left);
  for (const std::string& id : {seen, unseen}) {
    const auto reply = get(agent, "/jobs/" + id);
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.body, R"re({"job":{"id":)re" + id + R"re(,"printer":"zelk-status","reasons":[],"state":"done"},"ok":true})re");
  }
}

TEST_F(SpoolerStatusCups, ADisabledQueueIsStoppedAndItsJobWaits) {
  const auto agent = start_test_agent(SharedPrinterName("zelk-paused"));
  const auto status = get(agent, "/label-printer/status");
  EXPECT_EQ(status.status, 200);
  EXPECT_TRUE(std::regex_match(
      status.body, std::regex(R"re(\{"ok":true,"status":\{"accepting":true,"jobs":[0-9]+,"name":"zelk-paused","reasons":\[([^\]]*,)?"paused"(,[^\]]*)?\],"state":"stopped"\}\})re")))
      << status.body;

  const std::string id = print(agent);
  ASSERT_FALSE(id.empty());
  const std::string job = get(agent, "/jobs/" + id).body;
  EXPECT_TRUE(std::regex_match(job, std::regex(R"re(\{"job":\{"id":)re" + id +
                                               R"re(,"printer":"zelk-paused","reasons":\[.*"paused".*\],"state":"(queued|held)"\},"ok":true\})re")))
      << job;
  // It still waits: a disabled queue sends nothing on.
  EXPECT_TRUE(std::regex_search(get(agent, "/jobs/" + id).body, std::regex(R"re("state":"(queued|held)")re")));
  const auto counted = get(agent, "/label-printer/status").body;
  EXPECT_EQ(counted.find(R"re("jobs":0,)re"), std::string::npos) << counted;
  cupsCancelJob2(CUPS_HTTP_DEFAULT, "zelk-paused", std::stoi(id), 0);
}

TEST_F(SpoolerStatusCups, QueueStatesTheAgentCanReport) {
  struct Case {
    std::string printer, body;
  } cases[] = {
      {"zelk-rejecting", R"re(\{"ok":true,"status":\{"accepting":false,"jobs":0,"name":"zelk-rejecting","reasons":\[[^\]]*\],"state":"ready"\}\})re"},
      {"zelk-no-such-queue", R"re(\{"ok":true,"status":\{"accepting":false,"jobs":0,"name":"zelk-no-such-queue","reasons":\[\],"state":"missing"\}\})re"},
      {"   ", R"re(\{"ok":true,"status":\{"accepting":false,"jobs":0,"name":"","reasons":\[\],"state":"not-set"\}\})re"},
      {"", R"re(\{"ok":true,"status":\{"accepting":false,"jobs":0,"name":"","reasons":\[\],"state":"not-set"\}\})re"},
  };
  for (const auto& c : cases) {
    const auto agent = start_test_agent(SharedPrinterName(c.printer));
    const auto reply = get(agent, "/label-printer/status");
    EXPECT_EQ(reply.status, 200) << c.printer;
    EXPECT_EQ(reply.header("Access-Control-Allow-Origin"), "http://localhost:5173");
    EXPECT_TRUE(std::regex_match(reply.body, std::regex(c.body))) << reply.body;
  }
}

TEST_F(SpoolerStatusCups, AJobWhosePrinterNeverAnswersDoesNotReachDone) {
  const auto agent = start_test_agent(SharedPrinterName("zelk-silent"));
  const std::string id = print(agent);
  ASSERT_FALSE(id.empty());
  // CUPS takes the job up and keeps trying the printer; it never ends.
  const std::string job = wait_for_job(agent, id, {"printing", "done", "failed", "canceled"});
  EXPECT_TRUE(std::regex_search(job, std::regex(R"re("printer":"zelk-silent".*"state":"printing")re"))) << job;
  const auto status = get(agent, "/label-printer/status").body;
  EXPECT_TRUE(std::regex_search(status, std::regex(R"re("state":"(printing|offline)")re"))) << status;
  cupsCancelJob2(CUPS_HTTP_DEFAULT, "zelk-silent", std::stoi(id), 0);
  EXPECT_NE(wait_for_job(agent, id, {"canceled"}).find(R"re("state":"canceled")re"), std::string::npos);
}

TEST_F(SpoolerStatusCups, OnlyJobsThisAgentSubmittedAreFound) {
  LoopbackListener printer("127.0.0.1", queues_.at("zelk-status"));
  ASSERT_TRUE(printer.listening());
  // A job in the same CUPS that the agent did not submit.
  const auto other = spool_raw_job("zelk-status", "PRINT 1\r\n");
  ASSERT_TRUE(other) << other.error();
  const auto connection = printer.accept_one(60000);
  ASSERT_NE(connection, -1);
  read_all(connection);
  close_socket(connection);

  const auto agent = start_test_agent(SharedPrinterName("zelk-status"));
  const std::string not_found = R"re({"error":"Job not found","ok":false})re";
  for (const std::string& target : {"/jobs/" + std::to_string(*other), "/jobs/" + std::to_string(*other) + "?x=1",
                                    std::string("/jobs/"), std::string("/jobs/abc"), std::string("/jobs/0"),
                                    "/jobs/0" + std::to_string(*other), "/jobs/" + std::to_string(*other) + "/",
                                    std::string("/jobs/-1"), std::string("/jobs/+1"), std::string("/jobs/99999999999")}) {
    const auto reply = get(agent, target);
    EXPECT_EQ(reply.status, 404) << target;
    EXPECT_EQ(reply.body, not_found) << target;
  }
  EXPECT_EQ(get(agent, "/jobs").body, R"re({"error":"Not found","ok":false})re");
}

}  // namespace
}  // namespace zelk
