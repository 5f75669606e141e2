// The label agent relay of the real Windows shell, driven through the WebView2Loader.dll test
// double: the page side's messages as its transport posts them, the real label agent on its fixed
// port in this process, and labels printed through the private CUPS server (cups.cmake) to a
// loopback printer.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "build_settings.h"
#include "desktop/commands/native_commands.h"
#include "desktop/double_harness.h"
#include "desktop/shell/windows/agent_relay_webview2.h"
#include "desktop/web/agent_relay.h"
#include "json/tree.h"
#include "json/writer.h"
#include "label_agent/labels/label_job.h"
#include "label_agent/labels/tspl.h"
#include "label_agent/listener.h"
#include "label_agent/routes/reply.h"
#include "loopback_listener.h"
#include "support/base64.h"
#include "support/environment.h"
#include "support/files.h"
#include "support/log.h"
#include "support/thread.h"
#include "test_support.h"

namespace zelk {
namespace {

using json::JsonValue;

const std::string POS_URL(DEFAULT_POS_URL);
const std::string POS_ORIGIN = "https://" + std::string(POS_HOST);
const std::string AGENT = "http://127.0.0.1:" + std::to_string(LABEL_AGENT_PORT);
const std::string RELAY_SCRIPT_FIRST_LINE =
    "if (window === window.top && location.protocol === \"https:\" && window.chrome && window.chrome.webview) {";
// The queue this test prints to (scripts/cups-fixture.sh makes one per printing test).
const std::string QUEUE = "zelk-window";

std::optional<std::filesystem::path> cups_folder() { return read_env_path("ZELK_TEST_CUPS_DIR"); }

std::uint16_t queue_port(const std::string& queue) {
  std::ifstream in(*cups_folder() / "queues.txt", std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    const auto space = line.rfind(' ');
    if (space != std::string::npos && line.substr(0, space) == queue) return static_cast<std::uint16_t>(std::stoi(line.substr(space + 1)));
  }
  return 0;
}

// A request as agent_relay_page.js writes it.
std::string request_text(const std::string& method, const std::string& url, const std::vector<std::pair<std::string, std::string>>& headers = {},
                         const std::optional<std::string>& body = std::nullopt) {
  std::string text = "{\"method\":" + json::quote(method) + ",\"url\":" + json::quote(url) + ",\"headers\":[";
  for (std::size_t i = 0; i < headers.size(); ++i) {
    text += (i ? "," : "") + std::string("[") + json::quote(headers[i].first) + "," + json::quote(headers[i].second) + "]";
  }
  text += "],\"body\":" + (body ? json::quote(base64_encode(*body)) : std::string("null")) + ",\"credentials\":false}";
  return text;
}

// The WebMessageReceived event of the transport's request, from the top-level document at source.
std::string relayed(const std::string& source, int id, const std::string& request, const std::string& document = "doc-1") {
  return "message\t" + source + "\t{\"agent\":" + std::to_string(id) + ",\"request\":" + json::quote(request) +
         ",\"document\":" + json::quote(document) + "}";
}

// The answer the shell posted for request id of document, as a JSON tree; nullopt when none came.
std::optional<JsonValue> answer(const DoubleControl& webview, int id, const std::string& document = "doc-1") {
  const std::string prefix = "PostWebMessageAsJson {\"agentReply\":" + std::to_string(id) + ",\"document\":" +
                             json::quote(document) + ",\"reply\":";
  const auto lines = webview.wait_for(prefix);
  if (lines.empty()) return std::nullopt;
  auto tree = json::read_tree(lines.front().substr(std::string("PostWebMessageAsJson ").size()));
  if (!tree) return std::nullopt;
  const JsonValue* reply = tree->find("reply");
  if (reply == nullptr) return std::nullopt;
  return *reply;
}

std::string text_of(const JsonValue& reply, const char* name) {
  const JsonValue* value = reply.find(name);
  return value != nullptr && value->kind == JsonValue::Kind::string ? value->string : "<missing>";
}

// The value of the named header in a reply's [[name, value], ...], or "<none>".
std::string header_of(const JsonValue& reply, const std::string& name) {
  const JsonValue* headers = reply.find("headers");
  if (headers == nullptr) return "<none>";
  for (const auto& pair : headers->items) {
    if (pair.items.size() == 2 && _stricmp(pair.items[0].string.c_str(), name.c_str()) == 0) return pair.items[1].string;
  }
  return "<none>";
}

struct AgentRelayDouble : ::testing::Test {
  void SetUp() override {
    if (!cups_folder()) GTEST_SKIP() << "needs the private CUPS server: run through ctest";
    // The agent of this program on its fixed port, as start-up runs it (the port is locked for
    // this test by CTest).
    ASSERT_TRUE(start_detached_thread([] { serve_label_agent("127.0.0.1", LABEL_AGENT_PORT, SharedPrinterName()); }));
    const auto fd = connect_loopback(LABEL_AGENT_PORT);
    ASSERT_GE(fd, 0) << "the agent did not start listening";
    close_socket(fd);
  }
  TempFolder local{"relay-local"};
  ScopedEnv local_app_data{"LOCALAPPDATA", local.path().string()};
  ScopedEnv no_override{"ZELK_DESKTOP_URL", std::nullopt};
  AppConfig config = build_app_config();
};

// The relay's document-creation script acts in the top frame of https pages only (WebView2 runs
// it in every frame), and every marker is filled in.
TEST(AgentRelayScript, TopFrameOnlyWithEveryMarkerFilled) {
  const std::string script = AgentRelayWebView2::document_script(LABEL_AGENT_PORT);
  EXPECT_TRUE(script.starts_with(RELAY_SCRIPT_FIRST_LINE + "\n")) << script.substr(0, 200);
  EXPECT_TRUE(script.ends_with("}\n")) << "the whole script is inside the top-frame check";
  for (const char* marker : {"@AGENT_PORT@", "@NETWORK_ERROR@", "@MAX_REQUEST_TEXT@", "@REQUEST_TOO_LARGE@", "/*@AGENT_RELAY_PAGE@*/"}) {
    EXPECT_EQ(script.find(marker), std::string::npos) << marker;
  }
  for (const std::string filled : {std::string("\"127.0.0.1:17890\", \"localhost:17890\""), std::string("\"Failed to fetch\""),
                                   "Number(\"" + std::to_string(MAX_RELAY_REQUEST_TEXT_BYTES) + "\")",
                                   "\"" + relay_request_too_large_text() + "\""}) {
    EXPECT_NE(script.find(filled), std::string::npos) << filled;
  }
}

TEST_F(AgentRelayDouble, HealthAndALabelPrintReachTheAgentAndThePrinter) {
  LoopbackListener printer("127.0.0.1", queue_port(QUEUE));
  ASSERT_TRUE(printer.listening());
  const std::string labels = R"({"rows":[{"name":"Caf\u00e9","barcode":"8901","rate":12.5,"qty":2}]})";
  std::string received;
  run_with_double(config, native_command_handler(), [&](ShellApp&, const DoubleControl& webview) {
    // The relay's script is in place, once, before the first page loads.
    const auto log = webview.log();
    const auto script = std::find(log.begin(), log.end(), "AddScriptToExecuteOnDocumentCreated " + RELAY_SCRIPT_FIRST_LINE);
    const auto navigation = std::find_if(log.begin(), log.end(), [](const std::string& l) { return l.starts_with("Navigate "); });
    EXPECT_LT(script, navigation);
    EXPECT_EQ(std::count(log.begin(), log.end(), "AddScriptToExecuteOnDocumentCreated " + RELAY_SCRIPT_FIRST_LINE), 1);

    webview.raise(relayed(POS_URL, 1, request_text("GET", AGENT + "/health")));
    const auto health = answer(webview, 1);
    ASSERT_TRUE(health);
    ASSERT_TRUE(health->find("ok") && health->find("ok")->boolean) << text_of(*health, "error");
    EXPECT_EQ(health->find("status")->number, 200);
    EXPECT_EQ(text_of(*health, "url"), AGENT + "/health");
    EXPECT_EQ(header_of(*health, "Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(header_of(*health, "Access-Control-Allow-Origin"), "<none>") << "only the headers a page may read";
    const auto body = base64_decode(text_of(*health, "body"));
    ASSERT_TRUE(body);
    EXPECT_NE(body->find("\"ok\":true"), std::string::npos) << *body;

    // Both requests need a preflight (their Content-Type is not a form's); the page sees the
    // exposed job header.
    const std::vector<std::pair<std::string, std::string>> json_type{{"Content-Type", "application/json"}};
    webview.raise(relayed(POS_URL, 2, request_text("PUT", "http://localhost:" + std::to_string(LABEL_AGENT_PORT) + "/label-printer",
                                                   json_type, "{\"name\":\"" + QUEUE + "\"}")));
    const auto chosen = answer(webview, 2);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(base64_decode(text_of(*chosen, "body")).value_or(""), "{\"name\":\"" + QUEUE + "\",\"ok\":true}")
        << text_of(*chosen, "error");
    webview.raise(relayed(POS_URL, 3, request_text("POST", AGENT + "/print", json_type, labels)));
    const auto printed = answer(webview, 3);
    ASSERT_TRUE(printed);
    EXPECT_EQ(printed->find("status") ? printed->find("status")->number : 0, 200) << text_of(*printed, "error");
    EXPECT_EQ(base64_decode(text_of(*printed, "body")).value_or(""), "{\"ok\":true,\"printer\":\"" + QUEUE + "\"}");
    EXPECT_NE(header_of(*printed, "X-Zelk-Job"), "<none>");
    EXPECT_EQ(header_of(*printed, "Server"), "<none>") << "not exposed to pages";

    const std::intptr_t connection = printer.accept_one(60000);
    ASSERT_NE(connection, -1) << "no job reached the printer";
    received = read_all(connection);
    close_socket(connection);
  });
  const auto expected = label_job_text(*decode_print_body(labels));
  ASSERT_TRUE(expected);
  EXPECT_EQ(received, *expected);
}

TEST_F(AgentRelayDouble, RequestsThatAreNotRelayedAreAnsweredWithoutReachingTheAgent) {
  start_log("zelk-desktop");  // into this test's own LOCALAPPDATA
  LoopbackListener printer("127.0.0.1", queue_port(QUEUE));
  ASSERT_TRUE(printer.listening());
  const std::string print = request_text("POST", AGENT + "/print", {{"Content-Type", "text/plain"}},
                                         R"({"tspl":"CLS\r\nPRINT 1\r\n"})");
  run_with_double(config, native_command_handler(), [&](ShellApp&, const DoubleControl& webview) {
    const struct {
      std::string source, request, error;
    } cases[] = {
        // The page's message may name any origin; the source WebView2 reports is what counts.
        {"https://outside.example/pos", print, "Origin https://outside.example is not allowed by the label agent"},
        {"https://shop" + std::string(SHARED_HOST_SUFFIX) + ".evil.example/", print,
         "Origin https://shop" + std::string(SHARED_HOST_SUFFIX) + ".evil.example is not allowed by the label agent"},
        {"http://" + std::string(POS_HOST) + "/pos", print, "Requests to the label agent are relayed for https pages only"},
        {"http://zelk.localhost/index.html", print, "Requests to the label agent are relayed for https pages only"},
        {POS_URL, request_text("POST", "http://127.0.0.1:9/print", {}, "x"), "http://127.0.0.1:9/print is not the label agent's address"},
        {POS_URL, request_text("TRACE", AGENT + "/health"), "Method TRACE is not allowed"},
    };
    int id = 0;
    for (const auto& c : cases) {
      webview.raise(relayed(c.source, ++id, c.request));
      const auto reply = answer(webview, id);
      ASSERT_TRUE(reply) << c.source;
      EXPECT_FALSE(reply->find("ok")->boolean) << c.source;
      EXPECT_EQ(text_of(*reply, "error"), c.error) << c.source;
    }
    // A relay message without a request id gets no answer; other messages stay the bridge's.
    webview.raise("message\t" + POS_URL + "\t{\"agent\":\"1\",\"request\":" + json::quote(print) + "}");
    webview.raise(web_message(POS_URL, 50, "app.name", "{}"));
    EXPECT_EQ(webview.wait_for("PostWebMessageAsJson", id + 1).size(), static_cast<std::size_t>(id + 1));
  });
  EXPECT_FALSE(printer.has_pending_connection()) << "a refused request printed";
  // A page the agent refuses is noted in the log, as the agent notes the pages it refuses.
  flush_log();
  EXPECT_THAT(read_whole_file(log_file_path()).value_or(""),
              ::testing::HasSubstr("[warning] label agent call from page origin 'https://outside.example' refused: "
                                   "Origin https://outside.example is not allowed by the label agent"));
}

}  // namespace
}  // namespace zelk
