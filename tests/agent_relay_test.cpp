// Reading a page's relayed request to the label agent, the origin it is sent with, and the answer
// the page gets back.
#include <gtest/gtest.h>

#include "build_settings.h"
#include "desktop/web/agent_relay.h"
#include "support/base64.h"

namespace zelk {
namespace {

constexpr std::uint16_t PORT = 17890;

std::string request_json(const std::string& url, const std::string& more = "") {
  return R"({"id":1,"method":"GET","url":")" + url + "\"" + more + "}";
}

TEST(AgentRelay, OriginComesFromThePageAddress) {
  EXPECT_EQ(relay_page_origin("https://pos.zelk.app/pos?till=2#x", false), "https://pos.zelk.app");
  EXPECT_EQ(relay_page_origin("https://POS.zelk.app:443/pos", false), "https://pos.zelk.app");
  EXPECT_EQ(relay_page_origin("https://shop.example.com:8443/", false), "https://shop.example.com:8443");
  EXPECT_EQ(relay_page_origin("https://pos.zelk.app/pos", true), "null");  // a sandboxed document
  for (const char* page : {"http://127.0.0.1:3000/pos", "zelk://localhost/index.html", "about:blank", "", "pos"}) {
    EXPECT_EQ(relay_page_origin(page, false).error(), "Requests to the label agent are relayed for https pages only")
        << page;
  }
}

TEST(AgentRelay, OnlyTheAgentsOriginsAreReached) {
  struct Case {
    const char* url;
    const char* sent;  // nullptr: refused
  };
  const Case cases[] = {
      {"http://127.0.0.1:17890/health", "http://127.0.0.1:17890/health"},
      {"http://localhost:17890/label-printer?x=1#top", "http://localhost:17890/label-printer?x=1"},
      {"http://LOCALHOST:17890", "http://localhost:17890/"},
      {"http://127.1:17890/print", "http://127.0.0.1:17890/print"},
      {"http://127.0.0.1:17891/health", nullptr},
      {"http://127.0.0.1/health", nullptr},
      {"https://127.0.0.1:17890/health", nullptr},
      {"ws://127.0.0.1:17890/", nullptr},
      {"http://127.0.0.2:17890/", nullptr},
      {"http://[::1]:17890/", nullptr},
      {"http://localhost.:17890/", nullptr},
      {"http://pos.zelk.app:17890/", nullptr},
      {"http://user:pw@127.0.0.1:17890/", nullptr},
      {"http://localhost:17890@evil.example/", nullptr},
      {"/health", nullptr},
  };
  for (const auto& c : cases) {
    const auto request = decode_relay_request(request_json(c.url), PORT);
    if (c.sent == nullptr) {
      EXPECT_FALSE(request) << c.url;
    } else {
      ASSERT_TRUE(request) << c.url << ": " << request.error();
      EXPECT_EQ(request->url, c.sent);
    }
  }
  EXPECT_EQ(decode_relay_request(request_json("http://127.0.0.1:9100/"), PORT).error(),
            "http://127.0.0.1:9100/ is not the label agent's address");
}

TEST(AgentRelay, ReadsThePagesRequest) {
  const auto request = decode_relay_request(
      R"({"id":7,"method":"put","url":"http://127.0.0.1:17890/label-printer",)"
      R"("headers":[["content-type"," application/json "],["Origin","https://pos.zelk.app"],["Host","x"],)"
      R"(["X-Note","caf\u00e9"]],"body":")" + base64_encode(R"({"name":"Zebra"})") + R"(","credentials":true})",
      PORT);
  ASSERT_TRUE(request) << request.error();
  EXPECT_EQ(request->method, "PUT");
  ASSERT_EQ(request->headers.size(), 2U);  // Origin and Host are the browser's to set
  EXPECT_EQ(request->headers[0].name, "content-type");
  EXPECT_EQ(request->headers[0].value, "application/json");
  EXPECT_EQ(request->headers[1].value, "caf\xE9");  // one byte per character, as a browser sends it
  EXPECT_EQ(request->body, R"({"name":"Zebra"})");
  EXPECT_TRUE(request->include_credentials);

  const auto plain = decode_relay_request(request_json("http://127.0.0.1:17890/health", R"(,"body":null)"), PORT);
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_FALSE(plain->body);
  EXPECT_TRUE(plain->headers.empty());
  EXPECT_FALSE(plain->include_credentials);
}

TEST(AgentRelay, RefusesMalformedRequests) {
  const std::string url = "http://127.0.0.1:17890/print";
  const auto with_method = [&](const std::string& method, const std::string& more = "") {
    return R"({"method":")" + method + R"(","url":")" + url + "\"" + more + "}";
  };
  const std::string cases[] = {
      "", "[]", "{}", R"({"method":"GET"})", with_method("TRACE"), with_method("GET X"),
      with_method("GET", R"(,"body":"e30=")"),                      // GET with a body
      with_method("POST", R"(,"body":"not base64!")"),
      with_method("POST", R"(,"body":{})"),
      with_method("POST", R"(,"headers":[["X-A","\u0100"]])"),     // above U+00FF
      with_method("POST", R"(,"headers":[["X-A","a\r\nX-B: b"]])"),  // a second header smuggled in
      with_method("POST", R"(,"headers":[["Bad Name","1"]])"),
      with_method("POST", R"(,"headers":[["X-A"]])"),
      with_method("POST", R"(,"headers":{"X-A":"1"})"),
      with_method("POST", R"(,"credentials":"include")"),
  };
  for (const auto& text : cases) EXPECT_FALSE(decode_relay_request(text, PORT)) << text;
}

TEST(AgentRelay, RefusesWhatTheAgentWouldRefuseBeforeSending) {
  const std::string print = R"({"method":"POST","url":"http://127.0.0.1:17890/print","body":")";
  const auto with_body = [&](std::size_t bytes, std::size_t padding = 0) {
    return print + base64_encode(std::string(bytes, 'x')) + "\"" + std::string(padding, ' ') + "}";
  };
  const auto at_limit = decode_relay_request(with_body(MAX_BODY_BYTES), PORT);
  ASSERT_TRUE(at_limit) << at_limit.error();
  EXPECT_EQ(at_limit->body->size(), MAX_BODY_BYTES);
  // One byte over the agent's limit, in every base64 padding; and a text too long to read at all.
  for (const std::size_t over : {MAX_BODY_BYTES + 1, MAX_BODY_BYTES + 2, MAX_BODY_BYTES + 3}) {
    EXPECT_EQ(decode_relay_request(with_body(over), PORT).error(),
              "Body too large: " + std::to_string(over) + " bytes, the label agent takes at most 2000000 bytes");
  }
  const std::string longest = with_body(MAX_BODY_BYTES);
  EXPECT_TRUE(decode_relay_request(with_body(MAX_BODY_BYTES, MAX_RELAY_REQUEST_TEXT_BYTES - longest.size()), PORT));
  EXPECT_EQ(decode_relay_request(with_body(MAX_BODY_BYTES, MAX_RELAY_REQUEST_TEXT_BYTES - longest.size() + 1), PORT).error(),
            "Request too large: the label agent takes at most 2000000 bytes");
  EXPECT_EQ(relay_request_too_large_text(), "Request too large: the label agent takes at most 2000000 bytes");

  EXPECT_TRUE(check_relay_reply_size(MAX_RELAY_REPLY_BYTES));
  EXPECT_EQ(check_relay_reply_size(MAX_RELAY_REPLY_BYTES + 1).error(),
            "The label agent's answer is too large: more than 16777216 bytes");

  EXPECT_TRUE(check_relay_origin(POS_ORIGIN));
  EXPECT_TRUE(check_relay_origin("https://shop-7" + std::string(SHARED_HOST_SUFFIX)));
  EXPECT_EQ(check_relay_origin("https://shop.example.com").error(),
            "Origin https://shop.example.com is not allowed by the label agent");
  EXPECT_EQ(check_relay_origin("null").error(), "Origin null is not allowed by the label agent");
}

TEST(AgentRelay, WritesThePagesAnswer) {
  AgentRelayResponse response{200, "OK", "http://127.0.0.1:17890/health",
                              {{"Content-Type", "application/json"}, {"X-Byte", "\xE9"}}, "{\"ok\":true}"};
  // Bytes of header values and status texts become the characters U+0000-U+00FF, in UTF-8.
  EXPECT_EQ(relay_response_json(response),
            "{\"ok\":true,\"status\":200,\"statusText\":\"OK\",\"url\":\"http://127.0.0.1:17890/health\","
            "\"headers\":[[\"Content-Type\",\"application/json\"],[\"X-Byte\",\"\xC3\xA9\"]],"
            "\"body\":\"eyJvayI6dHJ1ZX0=\"}");
  EXPECT_EQ(relay_failure_json("Origin \"x\" is not allowed"), R"({"ok":false,"error":"Origin \"x\" is not allowed"})");
}

TEST(Base64, RoundTripsEveryByteAndLength) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  for (std::size_t length = 0; length <= all.size(); ++length) {
    const std::string bytes = all.substr(all.size() - length);
    EXPECT_EQ(base64_decode(base64_encode(bytes)), bytes) << length;
  }
  EXPECT_EQ(base64_encode("Caf\xC3\xA9"), "Q2Fmw6k=");
  EXPECT_EQ(base64_encode("ab"), "YWI=");
  EXPECT_EQ(base64_encode(""), "");
}

TEST(Base64, RefusesWhatIsNotCanonical) {
  for (const char* text : {"Q", "QQ", "QQ=", "Q===", "QQ=A", "Q=Q=", "YW==", "YWJ=", "YW I", "YW\nI=", "QQ==QQ==",
                           "////+", "YWI*"}) {
    EXPECT_FALSE(base64_decode(text)) << text;
  }
  EXPECT_EQ(base64_decode("QQ=="), "A");
  EXPECT_EQ(base64_decode("+/+/"), "\xFB\xFF\xBF");
}

}  // namespace
}  // namespace zelk
