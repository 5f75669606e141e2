// Spooler access through a real spooler: a private CUPS server (scripts/cups-fixture.sh, started by
// CTest) whose queues send jobs to loopback ports that these tests listen on. On Windows the same
// tests run under Wine, whose winspool prints through that server.
#ifdef _WIN32
#include <windows.h>
#endif
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "desktop/commands/native_commands.h"
#include "json/tree.h"
#include "json/writer.h"
#include "label_agent/labels/label_job.h"
#include "printing/spooler.h"
#include "label_agent/labels/tspl.h"
#include "loopback_listener.h"
#include "support/environment.h"
#include "support/text.h"
#include "test_support.h"

namespace zelk {
namespace {

const std::string NOT_SET = "Label printer not set \xE2\x80\x94 pick the TVS / barcode printer in Label Design";

// The private CUPS server's folder, from CTest; nullopt when the tests run outside CTest.
std::optional<std::filesystem::path> cups_folder() { return read_env_path("ZELK_TEST_CUPS_DIR"); }

// The fixture's queues and the loopback port each one prints to.
std::map<std::string, std::uint16_t> fixture_queues() {
  std::map<std::string, std::uint16_t> queues;
  std::ifstream in(*cups_folder() / "queues.txt", std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    const auto space = line.rfind(' ');
    if (space != std::string::npos) queues[line.substr(0, space)] = static_cast<std::uint16_t>(std::stoi(line.substr(space + 1)));
  }
  return queues;
}

// The bytes of the next job that reaches the queue's printer; nullopt when none comes.
std::optional<std::string> next_job(LoopbackListener& printer) {
  const std::intptr_t connection = printer.accept_one(60000);
  if (connection == -1) return std::nullopt;
  std::string bytes = read_all(connection);
  close_socket(connection);
  return bytes;
}

// Every Spooler* test but the pure ones needs the private server that CTest starts.
class SpoolerCups : public testing::Test {
 protected:
  void SetUp() override {
    if (!cups_folder()) GTEST_SKIP() << "needs the private CUPS server: run through ctest";
    queues_ = fixture_queues();
    ASSERT_FALSE(queues_.empty()) << "no queues in " << (*cups_folder() / "queues.txt").string();
  }
  std::uint16_t port_of(const std::string& queue) { return queues_.at(queue); }
  std::map<std::string, std::uint16_t> queues_;
};

TEST(SpoolerNames, SortedByUtf8BytesWithoutRepeats) {
  struct Case {
    std::vector<std::string> in, out;
  } cases[] = {
      {{}, {}},
      {{"b", "a", "b", "a", "a"}, {"a", "b"}},
      // Case matters: capitals first, and names that differ only in case are both kept.
      {{"label", "Label", "LABEL", "Label"}, {"LABEL", "Label", "label"}},
      // UTF-8 byte order is code point order: U+FF71 before U+1D11E, which UTF-16 units reverse.
      {{"\xF0\x9D\x84\x9E", "\xEF\xBD\xB1", "\xC3\xA9", "z"}, {"z", "\xC3\xA9", "\xEF\xBD\xB1", "\xF0\x9D\x84\x9E"}},
      {{"TSC TE244 ", "TSC TE244", "TSC"}, {"TSC", "TSC TE244", "TSC TE244 "}},
  };
  for (const auto& c : cases) EXPECT_EQ(sorted_unique_printer_names(c.in), c.out) << testing::PrintToString(c.in);
}

TEST(SpoolerChecks, BlankNameOrEmptyJobIsRefusedFirst) {
  struct Case {
    std::string name, bytes, error;
  } cases[] = {
      {"", "SIZE 40 mm,30 mm\r\n", NOT_SET},
      {"   ", "x", NOT_SET},
      {"\t\r\n\v\f", "x", NOT_SET},
      {"\xE3\x80\x80\xC2\xA0\xE2\x80\xA8", "x", NOT_SET},  // ideographic space, no-break space, line separator
      {" ", "", NOT_SET},                                   // the name is checked before the bytes
      {"zelk-bytes", "", "No label bytes"},
      {"no such printer", "", "No label bytes"},
  };
  for (const auto& c : cases) {
    const auto checked = check_raw_job(c.name, c.bytes);
    ASSERT_FALSE(checked) << testing::PrintToString(c.name);
    EXPECT_EQ(checked.error(), c.error);
    const auto spooled = spool_raw_job(c.name, c.bytes);
    ASSERT_FALSE(spooled) << testing::PrintToString(c.name);
    EXPECT_EQ(spooled.error(), c.error);
  }
  EXPECT_TRUE(check_raw_job("TSC", "x"));
  EXPECT_TRUE(check_raw_job(" TSC ", std::string_view("\0", 1)));
}

TEST_F(SpoolerCups, ListsEveryQueueInByteOrder) {
  const auto printers = list_printers();
  ASSERT_TRUE(printers) << printers.error();
  // Exactly the fixture's queues, sorted by UTF-8 bytes.
  const std::vector<std::string> expected = {
      "Caf\xC3\xA9", "Zebra", "apple", "zelk-agent", "zelk-bytes", "zelk-empty-job", "zelk-large", "zelk-paused",
      "zelk-preview", "zelk-raw", "zelk-raw-command", "zelk-raw-window", "zelk-rejecting", "zelk-silent",
      "zelk-status", "zelk-tool", "zelk-window",
      "\xE6\x97\xA5\xE6\x9C\xAC",  // 日本
      "\xEF\xBD\xB1",              // U+FF71
      "\xF0\x9D\x84\x9E",          // U+1D11E
  };
  EXPECT_EQ(*printers, expected);
  std::vector<std::string> fixture;
  for (const auto& [name, port] : queues_) fixture.push_back(name);
  std::sort(fixture.begin(), fixture.end());
  EXPECT_EQ(fixture, expected) << "the fixture's queue set changed";
}

TEST_F(SpoolerCups, BytesArriveExactlyAsSent) {
  LoopbackListener printer("127.0.0.1", port_of("zelk-bytes"));
  ASSERT_TRUE(printer.listening());

  std::string all_bytes;
  for (int b = 0; b < 256; ++b) all_bytes.push_back(static_cast<char>(b));
  std::string megabyte(1 << 20, '\0');
  std::uint32_t state = 12345;
  for (char& c : megabyte) {
    state = state * 1664525u + 1013904223u;
    c = static_cast<char>(state >> 24);
  }
  const std::string jobs[] = {
      "SIZE 40 mm,30 mm\r\nGAP 2 mm,0 mm\r\nCLS\r\nTEXT 10,10,\"3\",0,1,1,\"Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC\"\r\nPRINT 1\r\n",
      "Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC",
      "\n\r\n\r",
      all_bytes,
      megabyte,
  };
  for (const auto& job : jobs) {
    const auto spooled = spool_raw_job("zelk-bytes", job);
    ASSERT_TRUE(spooled) << spooled.error();
    const auto received = next_job(printer);
    ASSERT_TRUE(received) << "no job reached the printer";
    EXPECT_EQ(received->size(), job.size());
    EXPECT_TRUE(*received == job) << "the bytes differ (job of " << job.size() << " bytes)";
  }
}

TEST_F(SpoolerCups, RefusedJobsReachNoQueue) {
  LoopbackListener printer("127.0.0.1", port_of("zelk-empty-job"));
  ASSERT_TRUE(printer.listening());
  const auto empty = spool_raw_job("zelk-empty-job", "");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "No label bytes");
  // The next job is the first thing the printer sees: the refused one made no spooler job.
  const auto spooled = spool_raw_job("zelk-empty-job", "PRINT 1\r\n");
  ASSERT_TRUE(spooled) << spooled.error();
  EXPECT_EQ(next_job(printer), "PRINT 1\r\n");
}

TEST_F(SpoolerCups, UnknownPrinterCannotBeOpened) {
#ifdef _WIN32
  const std::string reason_end = "(0x80070709)";
#else
  const std::string reason_end = "(client-error-not-found)";
#endif
  // A name with trailing spaces goes to the spooler as it is, so it names no queue.
  // A name with a NUL byte must not be cut short at it, which would reach the queue "zelk-bytes".
  for (const std::string& name : {std::string("zelk-no-such-queue"), std::string("zelk-bytes "), std::string(" zelk-bytes"),
                                 std::string("Zelk Labels"), std::string("zelk-bytes\0tail", 15)}) {
    const auto spooled = spool_raw_job(name, "PRINT 1\r\n");
    ASSERT_FALSE(spooled) << name;
    const std::string prefix = "OpenPrinter " + name + ": ";
    EXPECT_EQ(spooled.error().substr(0, prefix.size()), prefix) << spooled.error();
    EXPECT_TRUE(spooled.error().ends_with(reason_end)) << spooled.error();
    EXPECT_GT(spooled.error().size(), prefix.size() + reason_end.size()) << "the system's text is missing";
  }
}

// The label agent end to end: a page's printer choice and label print reach the queue's printer.
TEST_F(SpoolerCups, AgentPrintsLabelsOnTheChosenPrinter) {
  TempFolder folder("agent-print");
  ScopedEnv local_app_data("LOCALAPPDATA", folder.path().string());
  LoopbackListener printer("127.0.0.1", port_of("zelk-agent"));
  ASSERT_TRUE(printer.listening());
  const auto port = start_test_agent(SharedPrinterName(""));
  const auto send = [port](const std::string& head, const std::string& body) {
    const auto reply = http_exchange(port, head + "\r\nHost: 127.0.0.1\r\nOrigin: http://localhost:5173\r\n"
                                            "Connection: close\r\nContent-Length: " + std::to_string(body.size()) +
                                            "\r\n\r\n" + body);
    EXPECT_TRUE(reply);
    return reply.value_or(HttpReply{});
  };

  const auto listed = send("GET /printers HTTP/1.1", "");
  EXPECT_EQ(listed.status, 200);
  EXPECT_NE(listed.body.find(R"("zelk-agent")"), std::string::npos) << listed.body;

  EXPECT_EQ(send("PUT /label-printer HTTP/1.1", R"({"name":" zelk-agent "})").body, R"({"name":"zelk-agent","ok":true})");
  const std::string body = R"({"rows":[{"name":"Caf\u00e9 \u65e5\u672c","barcode":"8901","rate":12.5,"qty":2}]})";
  const auto printed = send("POST /print HTTP/1.1", body);
  EXPECT_EQ(printed.status, 200);
  EXPECT_EQ(printed.body, R"({"ok":true,"printer":"zelk-agent"})");
  EXPECT_EQ(printed.header("Access-Control-Allow-Origin"), "http://localhost:5173");

  const auto expected = label_job_text(*decode_print_body(body));
  ASSERT_TRUE(expected);
  const auto received = next_job(printer);
  ASSERT_TRUE(received) << "no job reached the printer";
  EXPECT_EQ(*received, *expected);

  // The page's own TSPL goes out exactly as sent, rows ignored.
  const auto raw = send("POST /print HTTP/1.1", R"({"tspl":"CLS\r\nPRINT 1\r\n","rows":[{"name":"x","barcode":"","rate":1}]})");
  EXPECT_EQ(raw.status, 200);
  EXPECT_EQ(next_job(printer).value_or("(none)"), "CLS\r\nPRINT 1\r\n");
}

// The largest job a page may send (every label the limit allows, 48-character names of three bytes
// a character) goes to the spooler as it is composed, in many writes of one document, and reaches
// the printer byte for byte.
TEST_F(SpoolerCups, LargestJobArrivesByteForByte) {
  TempFolder folder("agent-print-largest");
  ScopedEnv local_app_data("LOCALAPPDATA", folder.path().string());
  LoopbackListener printer("127.0.0.1", port_of("zelk-large"));
  ASSERT_TRUE(printer.listening());
  const auto port = start_test_agent(SharedPrinterName("zelk-large"));

  std::string name;
  for (int i = 0; i < 48; ++i) name += "\\u0f40";  // a Tibetan letter, three bytes in UTF-8
  std::string body = R"({"shop":"Zelk Mart","rows":[)";
  for (std::uint64_t labels = 0; labels < MAX_JOB_LABELS; labels += 48) {
    body += labels == 0 ? "" : ",";
    body += R"({"name":")" + name + R"(","barcode":"890)" + std::to_string(labels) + R"(","rate":12.5,"qty":)" +
            std::to_string(std::min<std::uint64_t>(48, MAX_JOB_LABELS - labels)) + "}";
  }
  body += "]}";
  const auto expected = label_job_text(*decode_print_body(body));
  ASSERT_TRUE(expected) << expected.error();
  EXPECT_GT(expected->size(), 30'000'000u);

  const auto printed = http_exchange(port, "POST /print HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                                           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body, 120000);
  ASSERT_TRUE(printed);
  EXPECT_EQ(printed->body, R"({"ok":true,"printer":"zelk-large"})");
  const auto received = next_job(printer);
  ASSERT_TRUE(received) << "no job reached the printer";
  EXPECT_EQ(received->size(), expected->size());
  EXPECT_TRUE(*received == *expected) << "the printer received other bytes";
}

// A preview touches neither the spooler nor the chosen printer: the next job the printer sees is
// the print that follows the previews.
TEST_F(SpoolerCups, PreviewSendsNothingToThePrinter) {
  TempFolder folder("agent-preview-print");
  ScopedEnv local_app_data("LOCALAPPDATA", folder.path().string());
  LoopbackListener printer("127.0.0.1", port_of("zelk-preview"));
  ASSERT_TRUE(printer.listening());
  SharedPrinterName chosen("zelk-preview");
  const auto port = start_test_agent(chosen);
  const auto post = [port](const std::string& target, const std::string& body) {
    const auto reply = http_exchange(port, "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://localhost:5173\r\n"
                                           "Connection: close\r\nContent-Length: " + std::to_string(body.size()) +
                                           "\r\n\r\n" + body);
    EXPECT_TRUE(reply);
    return reply.value_or(HttpReply{});
  };
  for (const std::string body : {R"({"rows":[{"name":"Tea","barcode":"P-77","rate":120,"qty":2}]})",
                                 R"({"tspl":"SIZE 40 mm,20 mm\r\nCLS\r\nPRINT 1\r\n"})"}) {
    const auto preview = post("/preview", body);
    EXPECT_EQ(preview.status, 200) << body;
    EXPECT_EQ(preview.header("Content-Type"), "image/png");
  }
  EXPECT_EQ(chosen.read(), "zelk-preview");
  EXPECT_FALSE(printer.has_pending_connection());
  EXPECT_EQ(post("/print", R"({"tspl":"CLS\r\nPRINT 1\r\n"})").body, R"({"ok":true,"printer":"zelk-preview"})");
  EXPECT_EQ(next_job(printer).value_or("(none)"), "CLS\r\nPRINT 1\r\n");
}


std::string every_byte_value() {
  std::string bytes;
  for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
  return bytes;
}

// One window command through the program's command handler, as the shells hand it on.
struct CommandAnswer {
  std::optional<std::string> resolved, rejected;  // JSON text
};
CommandAnswer window_command(const std::string& name, const std::string& args_json) {
  CommandAnswer answer;
  CommandCall call{name, args_json, [&](std::string json) { answer.resolved = std::move(json); },
                   [&](std::string json) { answer.rejected = std::move(json); }};
  EXPECT_TRUE(native_command_handler()(call)) << name;
  return answer;
}

std::string byte_array_json(const std::string& bytes) {
  std::string json = "[";
  for (const char c : bytes) json += (json.size() > 1 ? "," : "") + std::to_string(static_cast<unsigned char>(c));
  return json + "]";
}

// The window's two spooler commands: the printers with the system's default (the fixture makes
// zelk-raw the server's default), every byte value to a queue in one job that the agent of the
// same program then knows, and the absent printer's text, also for a name in another script.
TEST_F(SpoolerCups, WindowCommandsListPrintersAndPrintRawBytes) {
  const auto listed = window_command("list_printers", "{}");
  ASSERT_TRUE(listed.resolved) << listed.rejected.value_or("");
  const auto choices = json::read_tree(*listed.resolved);
  ASSERT_TRUE(choices) << *listed.resolved;
  ASSERT_EQ(choices->members.size(), 2u) << *listed.resolved;
  EXPECT_EQ(choices->members[0].first, "default");
  EXPECT_EQ(choices->members[0].second.string, "zelk-raw") << *listed.resolved;
  EXPECT_EQ(choices->members[1].first, "printers");
  std::vector<std::string> names;
  for (const auto& item : choices->members[1].second.items) names.push_back(item.string);
  EXPECT_EQ(names, *list_printers());

  LoopbackListener printer("127.0.0.1", port_of("zelk-raw-command"));
  ASSERT_TRUE(printer.listening());
  const std::string bytes = every_byte_value();
  const auto printed =
      window_command("print_raw_to_printer", R"({"printer":"zelk-raw-command","data":)" + byte_array_json(bytes) + "}");
  ASSERT_TRUE(printed.resolved) << printed.rejected.value_or("");
  const auto reply = json::read_tree(*printed.resolved);
  ASSERT_TRUE(reply && reply->members.size() == 2) << *printed.resolved;
  EXPECT_EQ(reply->members[0].first, "job");
  EXPECT_EQ(reply->members[1].first, "printer");
  EXPECT_EQ(reply->members[1].second.string, "zelk-raw-command");
  const auto received = next_job(printer);
  ASSERT_TRUE(received) << "no job reached the printer";
  EXPECT_TRUE(*received == bytes) << "the printer received " << received->size() << " other bytes";

  // The job is followed as label jobs are: the agent in this program finds it by its id.
  const std::string id = reply->members[0].second.number_text;
  const auto port = start_test_agent(SharedPrinterName(""));
  const auto job = http_exchange(port, "GET /jobs/" + id + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  ASSERT_TRUE(job);
  EXPECT_EQ(job->status, 200) << job->body;
  EXPECT_NE(job->body.find(R"("printer":"zelk-raw-command")"), std::string::npos) << job->body;

  for (const std::string name : {"zelk-no-such-queue", "\xD0\x9A\xD0\xB0\xD1\x81\xD1\x81\xD0\xB0"}) {  // Касса
    const auto absent = window_command("print_raw_to_printer", R"({"printer":")" + name + R"(","data":[27,112,0,25,250]})");
    EXPECT_EQ(absent.rejected, json::quote("Printer not found: " + name)) << name;
  }
  EXPECT_FALSE(printer.has_pending_connection()) << "a refused job reached the printer";
}

// POST /raw end to end: the bytes as the body and the name percent-encoded in the query reach the
// printer exactly once; the job can be followed; every refusal sends nothing.
TEST_F(SpoolerCups, AgentSendsRawBytesToTheNamedPrinter) {
  LoopbackListener printer("127.0.0.1", port_of("zelk-raw"));
  ASSERT_TRUE(printer.listening());
  const auto port = start_test_agent(SharedPrinterName("zelk-agent"));
  const auto post = [port](const std::string& target, const std::string& body,
                           const std::string& origin = "http://localhost:5173") {
    const auto reply = http_exchange(port, "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: " + origin +
                                           "\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n"
                                           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_TRUE(reply);
    return reply.value_or(HttpReply{});
  };

  const std::string bytes = every_byte_value();
  const auto printed = post("/raw?printer=zelk%2draw", bytes);
  EXPECT_EQ(printed.status, 200);
  EXPECT_EQ(printed.body, R"({"ok":true,"printer":"zelk-raw"})");
  EXPECT_EQ(printed.header("Access-Control-Expose-Headers"), "X-Zelk-Job");
  const auto received = next_job(printer);
  ASSERT_TRUE(received) << "no job reached the printer";
  EXPECT_TRUE(*received == bytes) << "the printer received " << received->size() << " other bytes";
  const auto job = http_exchange(port, "GET /jobs/" + printed.header("X-Zelk-Job") +
                                           " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  ASSERT_TRUE(job);
  EXPECT_EQ(job->status, 200) << job->body;
  EXPECT_NE(job->body.find(R"("printer":"zelk-raw")"), std::string::npos) << job->body;

  struct Case {
    std::string target, body;
    int status;
    std::string error;
  } cases[] = {
      {"/raw", "x", 400, "Printer name missing"},
      {"/raw?name=zelk-raw", "x", 400, "Printer name missing"},
      {"/raw?printer=", "x", 400, "Printer name missing"},
      {"/raw?printer=+%20", "x", 400, "Printer name missing"},
      {"/raw?printer=zelk-raw&printer=zelk-raw", "x", 400, "Printer name given more than once"},
      {"/raw?printer=zelk%2", "x", 400, "Printer name is not percent-encoded UTF-8"},
      {"/raw?printer=zelk%zz", "x", 400, "Printer name is not percent-encoded UTF-8"},
      {"/raw?printer=Caf%E9", "x", 400, "Printer name is not percent-encoded UTF-8"},
      {"/raw?printer=zelk-raw%00", "x", 400, "Printer name holds a control character"},
      {"/raw?printer=zelk%0Araw", "x", 400, "Printer name holds a control character"},
      {"/raw?printer=zelk%C2%85raw", "x", 400, "Printer name holds a control character"},
      {"/raw?printer=zelk-raw", "", 400, "No slip bytes"},
      {"/raw?printer=zelk-raw+", "x", 500, "Printer not found: zelk-raw "},
      {"/raw?printer=%D0%9A%D0%B0%D1%81%D1%81%D0%B0", "x", 500, "Printer not found: \xD0\x9A\xD0\xB0\xD1\x81\xD1\x81\xD0\xB0"},
  };
  for (const auto& c : cases) {
    const auto reply = post(c.target, c.body);
    EXPECT_EQ(reply.status, c.status) << c.target;
    EXPECT_EQ(reply.body, R"({"error":")" + c.error + R"(","ok":false})") << c.target;
    EXPECT_EQ(reply.header("X-Zelk-Job"), "") << c.target;
  }
  const auto refused = post("/raw?printer=zelk-raw", "x", "https://outside.example");
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body, R"({"error":"Origin not allowed","ok":false})");
  EXPECT_FALSE(printer.has_pending_connection()) << "a refused request reached the printer";
}

#ifdef _WIN32
// \\server\queue names reach the spooler of that server with the user's credentials: a page's raw
// job takes one only when the spooler lists it. This computer's own name stands in for a server,
// so nothing leaves the machine: the spooler opens such a name as the local queue, as the label
// path (which has no such rule) shows.
TEST_F(SpoolerCups, UnlistedServerNamesAreNotFoundForRawJobs) {
  wchar_t computer[MAX_COMPUTERNAME_LENGTH + 1];
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  ASSERT_TRUE(GetComputerNameW(computer, &size));
  std::string host;
  ASSERT_TRUE(to_utf8(std::wstring_view(computer, size), host));
  const std::string name = "\\\\" + host + "\\zelk-raw";
  LoopbackListener printer("127.0.0.1", port_of("zelk-raw"));
  ASSERT_TRUE(printer.listening());

  const auto refused = spool_raw_printer_job(name, "\x1b\x70\x00\x19\xfa");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Printer not found: " + name);
  const auto label = spool_raw_job(name, "PRINT 1\r\n");
  ASSERT_TRUE(label) << label.error();
  EXPECT_EQ(next_job(printer).value_or("(none)"), "PRINT 1\r\n") << "the refused job reached the printer";
}
#endif

}  // namespace
}  // namespace zelk
