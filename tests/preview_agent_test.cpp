// POST /preview through a real HTTP client: the picture for an allowed page, the gate, and the
// same error replies as POST /print.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "label_agent/labels/label_job.h"
#include "label_agent/preview/png_writer.h"
#include "label_agent/preview/tspl_preview.h"
#include "label_agent/labels/tspl.h"
#include "test_support.h"

namespace zelk {
namespace {

const std::string ALLOWED = "Origin: http://localhost:5173\r\n";
const std::string WORKED_EXAMPLE = R"({"shop":"Shop","rows":[{"name":"Tea 500g","barcode":"P-77","rate":120,"qty":2}]})";

HttpReply post(std::uint16_t port, const std::string& target, const std::string& headers, const std::string& body) {
  const auto reply = http_exchange(port, "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                                             headers + "Content-Type: application/json\r\nContent-Length: " +
                                             std::to_string(body.size()) + "\r\n\r\n" + body);
  EXPECT_TRUE(reply) << target;
  return reply.value_or(HttpReply{});
}

std::vector<std::string> header_names(const HttpReply& reply) {
  std::vector<std::string> names;
  for (const auto& [name, value] : reply.headers) names.push_back(name);
  return names;
}

// The PNG the agent should send for a print body.
std::string expected_png(const std::string& body) {
  const auto job = label_job_text(*decode_print_body(body));
  return *encode_preview_png(render_tspl_preview(*job).image);
}

class AgentPreview : public testing::Test {
 protected:
  TempFolder folder_{"agent-preview"};
  ScopedEnv local_app_data_{"LOCALAPPDATA", folder_.path().string()};
};

TEST_F(AgentPreview, AllowedPageGetsThePicture) {
  // No label printer is chosen: a preview needs none.
  const auto port = start_test_agent(SharedPrinterName(""));
  const auto reply = post(port, "/preview?t=1", ALLOWED, WORKED_EXAMPLE);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.header("Content-Type"), "image/png");
  EXPECT_TRUE(reply.body == expected_png(WORKED_EXAMPLE)) << "the reply is not the job's picture";
  EXPECT_EQ(reply.body.substr(1, 3), "PNG");
  // The same CORS headers as every reply, then the one that lets the page read the list of
  // left-out commands; no such list for the composer's own job.
  const std::vector<std::string> names = {"Content-Type",
                                          "Access-Control-Allow-Origin",
                                          "Access-Control-Allow-Methods",
                                          "Access-Control-Allow-Headers",
                                          "Access-Control-Allow-Private-Network",
                                          "Access-Control-Max-Age",
                                          "Vary",
                                          "Access-Control-Expose-Headers",
                                          "Date",
                                          "Server",
                                          "Content-Length",
                                          "Connection"};
  EXPECT_EQ(header_names(reply), names);
  const auto print_reply = post(port, "/print", ALLOWED, WORKED_EXAMPLE);
  for (std::size_t i = 1; i <= 6; ++i)
    EXPECT_EQ(reply.headers[i], print_reply.headers[i]) << "CORS header " << reply.headers[i].first;
  EXPECT_EQ(reply.header("Access-Control-Allow-Origin"), "http://localhost:5173");
  EXPECT_EQ(reply.header("Access-Control-Expose-Headers"), "X-Zelk-Skipped-Commands, X-Zelk-Code-Page-Texts");

  // The page's own TSPL: commands the picture leaves out are named in a header.
  const std::string page_tspl =
      R"({"tspl":"SIZE 40 mm,20 mm\r\nSPEED 4\r\nDENSITY 8\r\nCLS\r\nTEXT 8,8,\"3\",0,1,1,\"Hi\"\r\nQRCODE 1,1,L,4,A,0,\"x\"\r\nPRINT 1\r\n"})";
  const auto page = post(port, "/preview", ALLOWED, page_tspl);
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.header("X-Zelk-Skipped-Commands"), "SPEED, DENSITY, QRCODE");
  EXPECT_TRUE(page.body == expected_png(page_tspl));
  EXPECT_EQ(page.header("X-Zelk-Code-Page-Texts"), "");

  // Names in UTF-8 print in the printer's code page: the page is told which, in ASCII JSON.
  const std::string names_in_utf8 =
      R"({"shop":"Caf\u00e9 \\","rows":[{"name":"\ud83c\udf63","barcode":"","rate":1},{"name":"Tea","barcode":"","rate":1}]})";
  const auto junk = post(port, "/preview", ALLOWED, names_in_utf8);
  EXPECT_EQ(junk.status, 200);
  EXPECT_EQ(junk.header("X-Zelk-Code-Page-Texts"), R"(["Caf\u00e9 \\","\ud83c\udf63"])");

  // Without an Origin header (a terminal's client) the picture comes all the same.
  EXPECT_EQ(post(port, "/preview", "", WORKED_EXAMPLE).status, 200);
}

// Texts in the code page are listed cut, as the left-out commands are: a job of long non-ASCII
// texts still gets its picture with a header browsers take.
TEST_F(AgentPreview, LongCodePageTextsAreListedCut) {
  const auto port = start_test_agent(SharedPrinterName(""));
  std::string long_e;
  for (int i = 0; i < 5000; ++i) long_e += "\\u00e9";
  std::string tspl = "SIZE 40 mm,20 mm\\r\\nCLS\\r\\n";
  for (int k = 0; k < 25; ++k) tspl += "TEXT 0,0,\\\"1\\\",0,1,1,\\\"" + std::to_string(k) + long_e + "\\\"\\r\\n";
  const std::string body = R"({"tspl":")" + tspl + R"(PRINT 1\r\n"})";
  const auto reply = post(port, "/preview", ALLOWED, body);
  EXPECT_EQ(reply.status, 200);
  std::string first = R"(["0)";
  for (int i = 0; i < 47; ++i) first += "\\u00e9";
  const std::string header = reply.header("X-Zelk-Code-Page-Texts");
  EXPECT_EQ(header.substr(0, first.size() + 2), first + R"(",)");
  EXPECT_EQ(std::count(header.begin(), header.end(), ','), 19) << "20 texts";
  EXPECT_LT(header.size(), 8192u);
}

TEST_F(AgentPreview, RefusedRequestsGetTheRefusal) {
  const auto port = start_test_agent(SharedPrinterName(""));
  // A page that reached the agent under another name (DNS rebinding) is refused like any route.
  const std::string body = WORKED_EXAMPLE;
  const auto rebound = http_exchange(port, "POST /preview HTTP/1.1\r\nHost: labels.evil.example\r\nConnection: close\r\n"
                                           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  ASSERT_TRUE(rebound);
  EXPECT_EQ(rebound->status, 403);
  EXPECT_EQ(rebound->body, R"({"error":"Host not allowed","ok":false})");

  for (const std::string origin : {"https://evil.example", "null", "http://localhost.evil.example"}) {
    const auto reply = post(port, "/preview", "Origin: " + origin + "\r\n", WORKED_EXAMPLE);
    EXPECT_EQ(reply.status, 403) << origin;
    EXPECT_EQ(reply.body, R"({"error":"Origin not allowed","ok":false})") << origin;
    EXPECT_EQ(reply.header("Access-Control-Allow-Origin"), "null") << origin;
    EXPECT_EQ(reply.header("Access-Control-Expose-Headers"), "") << origin;
  }
}

TEST_F(AgentPreview, BadBodiesGetThePrintErrors) {
  const auto port = start_test_agent(SharedPrinterName(""));
  const std::string bodies[] = {"",
                                "{}",
                                R"({"tspl":" \r\n\t ","rows":[]})",
                                R"({"rows":[{"name":"Tea","barcode":"1","rate":"12"}]})",
                                R"({"rows":[{"name":"Tea","barcode":"1"}]})",
                                R"([1])",
                                R"({"tspl":"PRINT 1"} x)"};
  for (const auto& body : bodies) {
    const auto preview = post(port, "/preview", ALLOWED, body);
    const auto print = post(port, "/print", ALLOWED, body);
    EXPECT_EQ(preview.status, 400) << body;
    EXPECT_EQ(preview.header("Content-Type"), "application/json; charset=utf-8") << body;
    EXPECT_EQ(preview.body, print.body) << body;
    EXPECT_TRUE(preview.body.starts_with(R"({"error":")")) << preview.body;
  }
  const auto too_large = http_exchange(port, "POST /preview HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2000001\r\n\r\n");
  ASSERT_TRUE(too_large);
  EXPECT_EQ(too_large->status, 400);
  EXPECT_EQ(too_large->body, R"({"error":"Body too large","ok":false})");
}

TEST_F(AgentPreview, OtherMethodsFindNoRoute) {
  const auto port = start_test_agent(SharedPrinterName(""));
  const auto get = http_exchange(port, "GET /preview HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status, 404);
  const auto preflight =
      http_exchange(port, "OPTIONS /preview HTTP/1.1\r\nHost: 127.0.0.1\r\n" + ALLOWED + "Connection: close\r\n\r\n");
  ASSERT_TRUE(preflight);
  EXPECT_EQ(preflight->status, 204);
  EXPECT_EQ(post(port, "/Preview", ALLOWED, WORKED_EXAMPLE).status, 404);
}

}  // namespace
}  // namespace zelk
