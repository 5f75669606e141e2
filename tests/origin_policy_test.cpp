/*
 * Pins down which web origins the label agent accepts and which CORS headers it answers with. An
 * origin is taken from the request headers, judged by origin_allowed, and then echoed, replaced by
 * "null" or left out by cors_headers. The comparisons are on exact text, so case, port and a
 * trailing slash count.
 */
#include <gtest/gtest.h>

#include <cctype>

#include "build_settings.h"
#include "label_agent/routes/origin_policy.h"

namespace zelk {
namespace {

const std::string POS(POS_ORIGIN);
std::string upper(std::string text) {
  // std::toupper is undefined for negative values, which a plain char above 127 can be; hence the
  // cast to unsigned char first.
  for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}
const std::string SHARED = "https://shop-7" + std::string(SHARED_HOST_SUFFIX);

TEST(OriginPolicy, AllowList) {
  struct Case {
    std::optional<std::string> origin;
    bool allowed;
  };
  const Case cases[] = {
      {std::nullopt, true},
      {"", true},
      {"http://localhost", true},
      {"http://localhost:5173", true},
      {"http://localhost:", true},
      {"http://127.0.0.1", true},
      {"http://127.0.0.1:8080", true},
      {"http://localhostx", false},
      {"http://127.0.0.10", false},
      {"https://127.0.0.1:8443", false},
      {"https://localhost", false},
      {"http://LOCALHOST", false},
      {"http://[::1]:3000", false},
      {"null", false},
      {POS, true},
      {POS + "/", false},
      {POS + ":443", false},
      {upper(POS), false},
      {"http://" + std::string(POS_HOST), false},
      {SHARED, true},
      {"http://anything" + std::string(SHARED_HOST_SUFFIX), true},
      {"https://caf\xC3\xA9" + std::string(SHARED_HOST_SUFFIX), true},
      {"https://evil.example", false},
      {"https://x" + std::string(SHARED_HOST_SUFFIX) + ".evil.example", false},
  };
  for (const auto& c : cases) {
    // The view points into the case's own string, which outlives the call.
    const auto origin = c.origin ? std::optional<std::string_view>(*c.origin) : std::nullopt;
    EXPECT_EQ(origin_allowed(origin), c.allowed) << (c.origin ? *c.origin : "(absent)");
  }
}

TEST(OriginPolicy, CorsHeadersEchoTheOriginOrSayWhy) {
  const auto names = [](const std::vector<HttpHeader>& headers) {
    std::vector<std::string> out;
    for (const auto& h : headers) out.push_back(h.name);
    return out;
  };
  const std::vector<std::string> five = {"Access-Control-Allow-Methods", "Access-Control-Allow-Headers",
                                         "Access-Control-Allow-Private-Network", "Access-Control-Max-Age", "Vary"};
  // The order matters, because the checks below read the values by index; without the echo the
  // other five keep their order.
  std::vector<std::string> six = {"Access-Control-Allow-Origin"};
  six.insert(six.end(), five.begin(), five.end());

  const auto absent = cors_headers(std::nullopt);
  ASSERT_EQ(names(absent), six);
  EXPECT_EQ(absent[0].value, "*");
  EXPECT_EQ(absent[1].value, "GET, PUT, POST, OPTIONS");
  EXPECT_EQ(absent[2].value, "Content-Type, Access-Control-Request-Private-Network");
  EXPECT_EQ(absent[3].value, "true");
  EXPECT_EQ(absent[4].value, "86400");
  EXPECT_EQ(absent[5].value, "Origin");

  EXPECT_EQ(cors_headers("http://localhost:5173")[0].value, "http://localhost:5173");
  EXPECT_EQ(cors_headers("")[0].value, "");
  // A refused origin still gets the header, with the text null in place of its own.
  EXPECT_EQ(cors_headers("https://evil.example")[0].value, "null");
  // Allowed, but not writable as a header value: only the echo is left out.
  EXPECT_EQ(names(cors_headers("https://caf\xC3\xA9" + std::string(SHARED_HOST_SUFFIX))), five);
  // The line break would end the header early and start a second one, so the echo is dropped
  // although the suffix matches.
  EXPECT_EQ(names(cors_headers("https://a\r\nX-Injected: 1" + std::string(SHARED_HOST_SUFFIX))), five);
  // A tab is permitted inside a header value, so this one is echoed.
  EXPECT_EQ(cors_headers("https://a\tb" + std::string(SHARED_HOST_SUFFIX))[0].name, "Access-Control-Allow-Origin");
}

TEST(OriginPolicy, FirstOriginHeaderCountsWhateverItsCase) {
  const std::vector<HttpHeader> headers = {
      {"Host", "x"}, {"oRIGIN", "http://localhost"}, {"Origin", "https://evil.example"}};
  EXPECT_EQ(request_origin(headers), "http://localhost");
  // The whole name has to match: Origins does not count as Origin.
  EXPECT_EQ(request_origin({{"Host", "x"}, {"Origins", "a"}}), std::nullopt);
}

}  // namespace
}  // namespace zelk
