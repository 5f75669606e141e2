// The label agent's HTTP interface through a real client on a port of the test's own.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "build_settings.h"
#include "label_agent/routes/reply.h"
#include "support/files.h"
#include "test_support.h"

namespace zelk {
namespace {

const std::string JSON_TYPE = "application/json; charset=utf-8";
// The dash is the character itself here, not a JSON escape, because this text is pasted unescaped
// into the expected bodies.
const std::string NOT_SET = "Label printer not set \u2014 pick the TVS / barcode printer in Label Design";

// Builds a whole request by hand. Each line in extra_headers must end with its own \r\n, since the
// next header or the blank line follows directly. A body of "" still sends Content-Length: 0,
// while nullopt sends no body headers.
std::string request_text(const std::string& method, const std::string& target, const std::string& extra_headers = "",
                         const std::optional<std::string>& body = std::nullopt) {
  std::string text = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + extra_headers;
  if (body) text += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body->size()) + "\r\n";
  text += "\r\n";
  if (body) text += *body;
  return text;
}

// Sends one request and gives its reply. When none comes, the test is marked failed and an empty
// HttpReply is returned, so callers can read its fields without a check.
HttpReply call(std::uint16_t port, const std::string& method, const std::string& target,
               const std::string& extra_headers = "", const std::optional<std::string>& body = std::nullopt) {
  auto reply = http_exchange(port, request_text(method, target, extra_headers, body));
  EXPECT_TRUE(reply) << method << " " << target;
  return reply.value_or(HttpReply{});
}

// The printer name goes in without escaping, so it must hold no quotes or backslashes. The port in
// the body stays 17890, although the agent under test listens on a port of the test's own.
std::string status_json(const std::string& printer) {
  return R"({"ok":true,"service":"zelk-label","port":17890,"labelPrinter":")" + printer + R"(","platform":")" +
         std::string(PLATFORM_NAME) + R"(","labels":true})";
}

// Each test keeps its setting file in a folder of its own.
class AgentApi : public testing::Test {
 protected:
  // Must stand before local_app_data_, whose initialiser takes this folder's path. Members are
  // destroyed in reverse, so the folder also outlasts the ScopedEnv that points to it.
  TempFolder folder_{"agent-api"};
  ScopedEnv local_app_data_{"LOCALAPPDATA", folder_.path().string()};
  std::filesystem::path setting_file() const { return folder_.path() / "Zelk" / "label-printer.txt"; }
};

// Paths are matched exactly once the query is cut off: another letter case, a trailing slash, a
// percent escape or an absolute URL gives 404. A known path with the wrong method gives 404 too,
// not 405, and OPTIONS gives 204 even where no route exists.
TEST_F(AgentApi, RouteTable) {
  const auto port = start_test_agent(SharedPrinterName("TSC TE244"));
  const std::string not_found = R"({"error":"Not found","ok":false})";
  struct Case {
    std::string method, target;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"GET", "/", 200, status_json("TSC TE244")},
      {"GET", "/health", 200, status_json("TSC TE244")},
      {"GET", "/health?t=123", 200, status_json("TSC TE244")},
      {"GET", "/label-printer", 200, R"({"name":"TSC TE244","ok":true})"},
      {"GET", "/label-printer?x", 200, R"({"name":"TSC TE244","ok":true})"},
      {"GET", "/health/", 404, not_found},
      {"GET", "/Health", 404, not_found},
      {"GET", "/%68ealth", 404, not_found},
      {"GET", "http://127.0.0.1:17890/health", 404, not_found},
      {"GET", "/print", 404, not_found},
      {"POST", "/printers", 404, not_found},
      {"POST", "/label-printer", 404, not_found},
      {"PUT", "/print", 404, not_found},
      {"DELETE", "/label-printer", 404, not_found},
      {"PATCH", "/label-printer", 404, not_found},
      {"TRACE", "/", 404, not_found},
      {"BREW", "/health", 404, not_found},
      {"HEAD", "/health", 404, ""},  // the 404 headers, no body
      {"OPTIONS", "/print", 204, ""},
      {"OPTIONS", "/no/such/path", 204, ""},
  };
  for (const auto& c : cases) {
    const auto reply = call(port, c.method, c.target);
    // A HEAD reply has no body but still announces the length of the error text it leaves out, 32
    // bytes for not_found.
    if (c.method == "HEAD") {
      EXPECT_EQ(reply.header("Content-Length"), std::to_string(not_found.size()));
    }
    EXPECT_EQ(reply.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(reply.body, c.body) << c.method << " " << c.target;
    EXPECT_EQ(reply.header("Access-Control-Allow-Origin"), "*") << c.method << " " << c.target;
    // header() gives "" for a header that is absent, which is what a 204 without a body must show.
    EXPECT_EQ(reply.header("Content-Type"), c.status == 204 ? "" : JSON_TYPE) << c.method << " " << c.target;
  }
}

TEST_F(AgentApi, HeadersComeInFixedOrder) {
  const auto port = start_test_agent(SharedPrinterName(""));
  const auto names = [](const HttpReply& reply) {
    std::vector<std::string> out;
    for (const auto& [name, value] : reply.headers) out.push_back(name);
    return out;
  };
  const std::vector<std::string> cors = {"Access-Control-Allow-Origin",          "Access-Control-Allow-Methods",
                                         "Access-Control-Allow-Headers",         "Access-Control-Allow-Private-Network",
                                         "Access-Control-Max-Age",               "Vary"};
  std::vector<std::string> json_reply = {"Content-Type"};
  json_reply.insert(json_reply.end(), cors.begin(), cors.end());
  json_reply.insert(json_reply.end(), {"Date", "Server", "Content-Length", "Connection"});
  // A preflight reply has no body, so it lacks Content-Type and Content-Length but otherwise keeps
  // the same order.
  std::vector<std::string> preflight = cors;
  preflight.insert(preflight.end(), {"Date", "Server", "Connection"});

  const auto status = call(port, "GET", "/health", "Origin: http://localhost:5173\r\n");
  EXPECT_EQ(names(status), json_reply);
  EXPECT_EQ(status.header("Access-Control-Allow-Origin"), "http://localhost:5173");
  EXPECT_EQ(status.body, status_json(""));
  EXPECT_EQ(names(call(port, "OPTIONS", "/print", "Origin: http://localhost:5173\r\n")), preflight);
  EXPECT_EQ(names(call(port, "GET", "/nope", "Origin: https://evil.example\r\n")), json_reply);
}

// /no-route would give 404, or 204 for OPTIONS, if the route were looked up first; 403 for each
// method shows that the origin is judged before it.
TEST_F(AgentApi, OriginGateComesFirst) {
  const auto port = start_test_agent(SharedPrinterName(""));
  const std::string refused = R"({"error":"Origin not allowed","ok":false})";
  for (const std::string method : {"GET", "OPTIONS", "PUT", "HEAD"}) {
    const auto reply = call(port, method, "/no-route", "Origin: https://evil.example\r\n");
    EXPECT_EQ(reply.status, 403) << method;
    EXPECT_EQ(reply.body, method == "HEAD" ? "" : refused) << method;
    EXPECT_EQ(reply.header("Access-Control-Allow-Origin"), "null") << method;
  }
  // A refused page cannot print or choose, and its body is never read.
  const auto put = call(port, "PUT", "/label-printer", "Origin: null\r\n", R"({"name":"X"})");
  EXPECT_EQ(put.status, 403);
  // The Origin sent was the literal word null, which is refused like a foreign one. No setting
  // file means the request stopped before the save.
  EXPECT_FALSE(std::filesystem::exists(setting_file()));

  // With two Origin headers, whatever the letter case of their names, the first one decides: an
  // allowed one first gives 200 and is echoed, a refused one first gives 403.
  const auto two = call(port, "GET", "/health", "Origin: http://127.0.0.1:3000\r\norigin: https://evil.example\r\n");
  EXPECT_EQ(two.status, 200);
  EXPECT_EQ(two.header("Access-Control-Allow-Origin"), "http://127.0.0.1:3000");
  EXPECT_EQ(call(port, "GET", "/health", "ORIGIN: https://evil.example\r\nOrigin: http://localhost\r\n").status, 403);

  // An empty Origin is accepted and echoed back empty. The raw head is searched because header()
  // could not tell an empty value from an absent header.
  const auto empty = call(port, "GET", "/health", "Origin: \r\n");
  EXPECT_EQ(empty.status, 200);
  EXPECT_NE(empty.raw_head.find("\r\nAccess-Control-Allow-Origin: \r\n"), std::string::npos) << empty.raw_head;

  // The host ends in the shared suffix, so the origin is accepted, but its name holds the UTF-8
  // bytes C3 A9. Such an origin is not echoed: the reply leaves out the allow header and keeps
  // Vary.
  const auto non_ascii =
      call(port, "GET", "/health", "Origin: https://caf\xC3\xA9" + std::string(SHARED_HOST_SUFFIX) + "\r\n");
  EXPECT_EQ(non_ascii.status, 200);
  EXPECT_EQ(non_ascii.raw_head.find("Access-Control-Allow-Origin"), std::string::npos);
  EXPECT_EQ(non_ascii.header("Vary"), "Origin");
}

// A page on another name that resolves to 127.0.0.1 (DNS rebinding) reaches the agent with its
// own name in Host, and its same-origin GETs carry no Origin: the Host check refuses it.
TEST_F(AgentApi, HostMustNameTheAgentItself) {
  const auto port = start_test_agent(SharedPrinterName("TSC TE244"));
  const std::string p = std::to_string(port);
  const std::string refused = R"({"error":"Host not allowed","ok":false})";
  struct Case {
    std::string head;  // request line and headers, without the blank line
    int status;
  };
  const Case cases[] = {
      {"GET /label-printer HTTP/1.1\r\nHost: 127.0.0.1:" + p, 200},
      {"GET /label-printer HTTP/1.1\r\nHost: localhost:" + p, 200},
      {"GET /label-printer HTTP/1.1\r\nHost: LOCALHOST:" + p, 200},
      {"GET /label-printer HTTP/1.1\r\nHost: LocalHost", 200},
      {"GET /label-printer HTTP/1.1\r\nHost: 127.0.0.1", 200},
      {"GET /label-printer HTTP/1.0", 200},  // no Host at all
      {"GET /label-printer HTTP/1.1\r\nHost: 127.0.0.1:1", 403},
      {"GET /label-printer HTTP/1.1\r\nHost: localhost:0" + p, 403},
      {"GET /label-printer HTTP/1.1\r\nHost: 127.0.0.1:", 403},
      {"GET /label-printer HTTP/1.1\r\nHost: evil.example:" + p, 403},
      {"GET /label-printer HTTP/1.1\r\nHost: evil.example", 403},
      {"GET /label-printer HTTP/1.1\r\nHost: localhost.evil.example:" + p, 403},
      {"GET /label-printer HTTP/1.1\r\nHost: 127.0.0.2:" + p, 403},
      {"GET /label-printer HTTP/1.1\r\nHost: [::1]:" + p, 403},
      {"GET /label-printer HTTP/1.1\r\nHost: ", 403},
      {"GET /label-printer HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\nHost: evil.example", 403},
      // The check covers preflights, and an allowed Origin does not make up for a foreign Host.
      {"OPTIONS /print HTTP/1.1\r\nHost: evil.example:" + p + "\r\nOrigin: http://localhost:5173", 403},
      {"OPTIONS /print HTTP/1.1\r\nHost: localhost:" + p + "\r\nOrigin: http://localhost:5173", 204},
      {"GET /label-printer HTTP/1.1\r\nHost: evil.example\r\nOrigin: " + std::string(POS_ORIGIN), 403},
  };
  for (const auto& c : cases) {
    // head has no line end of its own, so the first \r\n closes its last header. http_exchange is
    // used directly because call() would add a Host header.
    const auto reply = http_exchange(port, c.head + "\r\nConnection: close\r\n\r\n");
    ASSERT_TRUE(reply) << c.head;
    EXPECT_EQ(reply->status, c.status) << c.head;
    if (c.status == 200) {
      EXPECT_EQ(reply->body, R"({"name":"TSC TE244","ok":true})") << c.head;
    }
    if (c.status == 403) {
      EXPECT_EQ(reply->body, refused) << c.head;
      EXPECT_EQ(reply->header("Access-Control-Allow-Origin"), "null") << c.head;
      EXPECT_EQ(reply->header("Content-Type"), JSON_TYPE) << c.head;
    }
  }

  // The refusal has the origin refusal's headers, in the same order.
  const auto names = [](const std::optional<HttpReply>& reply) {
    std::vector<std::string> out;
    for (const auto& [name, value] : reply.value_or(HttpReply{}).headers) out.push_back(name);
    return out;
  };
  const auto by_host = http_exchange(port, "GET /health HTTP/1.1\r\nHost: evil.example\r\nConnection: close\r\n\r\n");
  const auto by_origin = http_exchange(
      port, "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: https://evil.example\r\nConnection: close\r\n\r\n");
  // Names alone are compared, because values such as Date can differ between two replies.
  EXPECT_EQ(names(by_host), names(by_origin));

  // What a rebinding page would read: nothing of the printers or the choice.
  for (const std::string target : {"/printers", "/label-printer", "/health"}) {
    const auto reply = http_exchange(
        port, "GET " + target + " HTTP/1.1\r\nHost: evil.example:" + p + "\r\nConnection: close\r\n\r\n");
    ASSERT_TRUE(reply) << target;
    EXPECT_EQ(reply->status, 403) << target;
    EXPECT_EQ(reply->body, refused) << target;
    EXPECT_EQ(reply->raw_head.find("TSC"), std::string::npos) << target;
  }
  // Nor can it choose a printer: the body is not even read.
  const std::string body = R"({"name":"Evil"})";
  const auto put = http_exchange(port, "PUT /label-printer HTTP/1.1\r\nHost: evil.example\r\nContent-Length: " +
                                           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  ASSERT_TRUE(put);
  EXPECT_EQ(put->status, 403);
  EXPECT_FALSE(std::filesystem::exists(setting_file()));
  // The file check above covers the disk; this one covers the name held in memory.
  EXPECT_EQ(call(port, "GET", "/label-printer").body, R"({"name":"TSC TE244","ok":true})");
}

TEST_F(AgentApi, ChoosingAPrinterSavesItFirstAndSurvivesARestart) {
  // The test keeps this object as well as giving it to the agent: printer.read() then shows the
  // name the agent holds in memory.
  SharedPrinterName printer("");
  const auto port = start_test_agent(printer);
  EXPECT_EQ(call(port, "GET", "/health").body, status_json(""));  // the status follows each choice
  const auto chosen = call(port, "PUT", "/label-printer", "", R"({"name":" \u00a0 Zebra ZD421 \t"})");
  EXPECT_EQ(chosen.status, 200);
  EXPECT_EQ(chosen.body, R"({"name":"Zebra ZD421","ok":true})");
  // value_or("?") keeps a missing file apart from an empty one, which matters when the cleared
  // choice is compared with "" below. The name is saved without a line end.
  EXPECT_EQ(read_whole_file(setting_file()).value_or("?"), "Zebra ZD421");
  EXPECT_EQ(call(port, "GET", "/health").body, status_json("Zebra ZD421"));

  // A restart loads the same choice.
  const auto restarted = start_test_agent(SharedPrinterName(load_label_printer_setting()));
  EXPECT_EQ(call(restarted, "GET", "/label-printer").body, R"({"name":"Zebra ZD421","ok":true})");

  // A bad body changes nothing.
  const auto bad = call(port, "PUT", "/label-printer", "", "{}");
  EXPECT_EQ(bad.status, 400);
  // Column 2 is the closing brace of {}, where the parser learns that name is missing.
  EXPECT_EQ(bad.body, R"({"error":"missing field `name` at line 1 column 2","ok":false})");
  EXPECT_EQ(printer.read(), "Zebra ZD421");

  // An empty name clears the choice, in the file and in memory; printing then fails up front.
  EXPECT_EQ(call(port, "PUT", "/label-printer", "", R"({"name":"   "})").body, R"({"name":"","ok":true})");
  EXPECT_EQ(read_whole_file(setting_file()).value_or("?"), "");
  EXPECT_EQ(call(port, "GET", "/health").body, status_json(""));
  const auto print = call(port, "POST", "/print", "", R"({"tspl":"PRINT 1\r\n"})");
  EXPECT_EQ(print.status, 500);
  EXPECT_EQ(print.body, R"({"error":")" + NOT_SET + R"(","ok":false})");
}

// The save has to succeed before the name in memory changes; in the other order the agent would go
// on with a name that a restart loses.
TEST_F(AgentApi, FailedSaveKeepsTheFormerChoice) {
  SharedPrinterName printer("Old One");
  const auto port = start_test_agent(printer);
  // The setting folder cannot be made: a file stands where it should be.
  ASSERT_TRUE(replace_file_contents(folder_.path() / "Zelk", "not a folder"));
  const auto reply = call(port, "PUT", "/label-printer", "", R"({"name":"New One"})");
  EXPECT_EQ(reply.status, 500);
  EXPECT_TRUE(reply.body.starts_with(R"({"error":")") && reply.body.ends_with(R"(","ok":false})")) << reply.body;
  EXPECT_EQ(printer.read(), "Old One");
  EXPECT_EQ(call(port, "GET", "/label-printer").body, R"({"name":"Old One","ok":true})");
}

TEST_F(AgentApi, NetworkPathNamesMustBeListedOnWindows) {
  SharedPrinterName printer("");
  const auto port = start_test_agent(printer);
  const auto reply = call(port, "PUT", "/label-printer", "", R"({"name":"\\\\203.0.113.9\\labels"})");
  if (PLATFORM_NAME == "windows") {
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, R"({"error":"Unknown network printer \\\\203.0.113.9\\labels","ok":false})");
    EXPECT_FALSE(std::filesystem::exists(setting_file()));
    EXPECT_EQ(printer.read(), "");
  } else {
    // On other platforms the same text is taken as an ordinary name.
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(printer.read(), "\\\\203.0.113.9\\labels");
  }
}

TEST_F(AgentApi, PrintChoosesTheJobTextOrSaysWhy) {
  const auto port = start_test_agent(SharedPrinterName(""));
  struct Case {
    std::string body;
    int status;
    std::string error;
  };
  // Blank tspl counts as absent and an empty rows list as no rows. In the rate case column 48 is
  // the closing quote of "12": 44 characters come before that string and it is four long. The body
  // "" is still sent, with Content-Length: 0, and fails in the JSON parser.
  const Case cases[] = {
      {R"({"tspl":" \r\n\t "})", 400, "Need tspl or rows"},
      {R"({"tspl":" ","rows":[]})", 400, "Need tspl or rows"},
      {R"({})", 400, "Need tspl or rows"},
      {R"({"rows":[{"name":"Tea","barcode":"1","rate":"12"}]})", 400,
       "invalid type: string \\\"12\\\", expected f64 at line 1 column 48"},
      {"", 400, "EOF while parsing a value at line 1 column 0"},
      // A usable job reaches the spooler step, which refuses it: no printer is chosen.
      {R"({"tspl":"PRINT 1\r\n","rows":[]})", 500, NOT_SET},
      {R"({"rows":[{"name":"Tea","barcode":"1","rate":12}]})", 500, NOT_SET},
  };
  for (const auto& c : cases) {
    const auto reply = call(port, "POST", "/print", "", c.body);
    EXPECT_EQ(reply.status, c.status) << c.body;
    EXPECT_EQ(reply.body, R"({"error":")" + c.error + R"(","ok":false})") << c.body;
  }
}

TEST_F(AgentApi, BodyLimits) {
  SharedPrinterName printer("");
  const auto port = start_test_agent(printer);
  // Exactly the limit is read.
  std::string body = R"({"name":"Big"})";
  // Spaces after the closing brace keep the JSON valid while filling it up to the limit: 14 bytes
  // of object, then 1,999,986 spaces for a limit of 2,000,000.
  body.append(MAX_BODY_BYTES - body.size(), ' ');
  EXPECT_EQ(call(port, "PUT", "/label-printer", "", body).body, R"({"name":"Big","ok":true})");

  // One byte more is refused without reading: the reply comes before any body byte is sent.
  for (const std::string target : {"/label-printer", "/print"}) {
    const std::string method = target == "/print" ? "POST" : "PUT";
    const auto reply = http_exchange(
        port, method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2000001\r\n\r\n");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 400);
    EXPECT_EQ(reply->body, R"({"error":"Body too large","ok":false})");
    // The connection must close here: body bytes sent later would otherwise be read as the next
    // request.
    EXPECT_EQ(reply->header("Connection"), "close");
  }

  // Chunked bodies meet the same limit.
  std::string chunked = "PUT /label-printer HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string chunk(1'000'000, ' ');
  // F4240 is 1,000,000 in hexadecimal. A chunked request declares no total, so the agent has to
  // count while reading; the third chunk takes it past the limit.
  for (int i = 0; i < 3; ++i) chunked += "F4240\r\n" + chunk + "\r\n";
  chunked += "0\r\n\r\n";
  const auto too_long = http_exchange(port, chunked);
  ASSERT_TRUE(too_long);
  EXPECT_EQ(too_long->body, R"({"error":"Body too large","ok":false})");
  EXPECT_EQ(printer.read(), "Big");

  // A chunked body of exactly the limit is read; one byte more, in its last chunk, is refused.
  const auto chunked_body = [&](std::size_t bytes) {
    std::string whole = R"({"name":"Chunked"})";
    // bytes must be at least the 18 of the object, or this unsigned subtraction wraps around.
    whole.append(bytes - whole.size(), ' ');
    char size[16];
    std::string request = "PUT /label-printer HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    // Cuts the body into chunks of up to 1,000,000 bytes. For the limit plus one that gives sizes
    // F4240, F4240 and 1, so the excess is a lone byte in the last chunk.
    for (std::size_t at = 0; at < whole.size(); at += 1'000'000) {
      const std::string part = whole.substr(at, 1'000'000);
      std::snprintf(size, sizeof size, "%zX", part.size());
      request += std::string(size) + "\r\n" + part + "\r\n";
    }
    return http_exchange(port, request + "0\r\n\r\n");
  };
  const auto over = chunked_body(MAX_BODY_BYTES + 1);
  ASSERT_TRUE(over);
  EXPECT_EQ(over->status, 400);
  EXPECT_EQ(over->body, R"({"error":"Body too large","ok":false})");
  EXPECT_EQ(printer.read(), "Big");
  const auto at = chunked_body(MAX_BODY_BYTES);
  ASSERT_TRUE(at);
  EXPECT_EQ(at->body, R"({"name":"Chunked","ok":true})");
  EXPECT_EQ(printer.read(), "Chunked");
}

// Sends the head alone and holds the body back until the interim reply arrives. An agent that
// waited for the body before sending 100 Continue would leave both sides waiting.
TEST_F(AgentApi, ContinueIsSentBeforeTheBodyIsRead) {
  const auto port = start_test_agent(SharedPrinterName(""));
  const auto fd = connect_loopback(port);
  ASSERT_GE(fd, 0);
  const std::string body = R"({"name":"Cont"})";
  ASSERT_TRUE(send_all(fd, "PUT /label-printer HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n"));
  EXPECT_EQ(read_until(fd, "\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
  ASSERT_TRUE(send_all(fd, body));
  // Works because the request asked for Connection: close; on a connection kept open the read
  // would not end with the reply.
  const auto reply = parse_http_reply(read_until_close(fd));
  close_socket(fd);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, R"({"name":"Cont","ok":true})");
}

// The upload promises 500 bytes, sends 8 and keeps its connection open. Both other requests must
// be answered meanwhile, the PUT included, so reading a body may not hold a lock that they need.
TEST_F(AgentApi, StalledUploaderHoldsUpNoOne) {
  const auto port = start_test_agent(SharedPrinterName(""));
  const auto fd = connect_loopback(port);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(send_all(fd, "POST /print HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 500\r\n\r\n{\"tspl\":"));
  EXPECT_EQ(call(port, "GET", "/health").status, 200);
  EXPECT_EQ(call(port, "PUT", "/label-printer", "", R"({"name":"Next"})").status, 200);
  close_socket(fd);
}

}  // namespace
}  // namespace zelk
