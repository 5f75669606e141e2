/*
 * Checks the URL parser and the URL pattern matcher against fixed expectations. A JSON file of
 * test vectors is turned into cases, which two tests share by splitting them into ASCII and
 * non-ASCII input, each passing its cases to one helper that compares the serialized result or
 * expects a parse failure. The remaining tests use hand-written inputs for URL components, error
 * texts, pattern matching and refused patterns. Matching takes two steps: pattern and URL are
 * parsed separately, and only then compared.
 */
#include <gtest/gtest.h>

#include <string>

#include "json/tree.h"
#include "desktop/web/url.h"
#include "desktop/web/url_pattern.h"
#include "support/files.h"

namespace zelk {
namespace {

struct UrlCase {
  std::string input;
  std::optional<std::string> href;  // nullopt: the input must not parse
};

std::vector<UrlCase> load_url_vectors() {
  // ZELK_VECTORS_DIR must be a string literal macro set by the build. An unreadable file fails the
  // expectation below and is then treated as an empty array, which gives no cases.
  const auto text = read_whole_file(std::string(ZELK_VECTORS_DIR) + "/url-absolute.json");
  EXPECT_TRUE(text.has_value()) << "url-absolute.json missing";
  const auto document = json::read_tree(text.value_or("[]"));
  EXPECT_TRUE(document.has_value()) << document.error();
  std::vector<UrlCase> cases;
  for (const auto& entry : document->items) {
    const json::JsonValue* input = entry.find("input");
    const json::JsonValue* href = entry.find("href");
    const json::JsonValue* failure = entry.find("failure");
    // An entry needs an input plus either an href or a failure flag that is true. With both
    // present, href wins below and the input must parse.
    EXPECT_TRUE(input != nullptr && (href != nullptr || (failure != nullptr && failure->boolean)));
    if (input == nullptr) continue;
    cases.push_back({input->string, href ? std::optional<std::string>(href->string) : std::nullopt});
  }
  return cases;
}

bool is_ascii(const std::string& text) {
  for (const char c : text) {
    // The cast matters where char is signed: byte 0xC3 would otherwise be negative and pass as
    // ASCII.
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

void expect_case(const UrlCase& c) {
  const auto url = parse_url(c.input);
  if (c.href) {
    // A failed ASSERT returns from this helper only, so the calling loop goes on with the next
    // vector. The streamed error() is evaluated only on failure, when url holds no value.
    ASSERT_TRUE(url.has_value()) << testing::PrintToString(c.input) << " failed: " << url.error();
    EXPECT_EQ(url->href(), *c.href) << testing::PrintToString(c.input);
  } else {
    EXPECT_FALSE(url.has_value()) << testing::PrintToString(c.input) << " parsed as " << url->href();
  }
}

TEST(UrlVectors, EveryAsciiInputGivesTheStandardResult) {
  std::size_t checked = 0;
  for (const auto& c : load_url_vectors()) {
    if (!is_ascii(c.input)) continue;
    expect_case(c);
    ++checked;
  }
  // A loop over no cases would pass, so this floor makes a missing or shrunken vector file fail
  // the test.
  EXPECT_GE(checked, 500u);
}

// Non-ASCII input: paths, queries, fragments and userinfo are encoded the same everywhere; hosts
// go through the platform's IDNA processing. ICU (Linux) gives the standard's result for every
// case; Windows' IdnToAscii maps "\u00DF" to "ss" (transitional processing) where the standard keeps it.
TEST(UrlVectors, NonAsciiInput) {
#ifdef _WIN32
  const std::vector<std::string> platform_differs = {"https://fa\xC3\x9F.ExAmPlE/"};
#else
  const std::vector<std::string> platform_differs = {};
#endif
  std::size_t checked = 0;
  for (const auto& c : load_url_vectors()) {
    if (is_ascii(c.input)) continue;
    // Inputs are compared byte for byte with the vector file. A skipped one does not count towards
    // the floor below.
    if (std::find(platform_differs.begin(), platform_differs.end(), c.input) != platform_differs.end()) continue;
    expect_case(c);
    ++checked;
  }
  EXPECT_GE(checked, 30u);
}

TEST(Url, ComponentsOfAPosAddress) {
  // One input covers many rules: the outer spaces, tab and newline vanish, scheme and host become
  // lower case, while user name and password keep theirs. In the path "." is dropped and ".."
  // removes "b", so /a/./b/../c becomes /a/c.
  const auto url = parse_url("  HTTPS://User:Pw@POS.Example.com:443/a/./b/../c?q=1 2#f g\t\n");
  ASSERT_TRUE(url.has_value()) << url.error();
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->username, "User");
  EXPECT_EQ(url->password, "Pw");
  EXPECT_EQ(url->host, "pos.example.com");
  EXPECT_FALSE(url->port.has_value()) << "default port is dropped";
  EXPECT_EQ(url->pathname(), "/a/c");
  EXPECT_EQ(url->query, "q=1%202");
  EXPECT_EQ(url->fragment, "f%20g");
  EXPECT_EQ(url->href(), "https://User:Pw@pos.example.com/a/c?q=1%202#f%20g");
}

TEST(Url, FailuresSayWhy) {
  // The error texts are compared exactly, so rewording one in the parser means changing it here.
  // Port 99999 exceeds 65535, and 256 exceeds the 255 an IPv4 part can hold.
  struct Case { const char* input; const char* error; } cases[] = {
      {"", "missing scheme"},
      {"127.0.0.1:3000/pos", "missing scheme"},
      {"pos.example.com/pos", "missing scheme"},
      {"http://", "missing host"},
      {"http://host:99999/", "invalid port"},
      {"http://[::1/", "invalid IPv6 address"},
      {"http://1.2.3.256/", "invalid IPv4 address"},
      {"http://a b/", "invalid character in host"},
      {"http://xn--9/", "invalid Punycode in host"},
  };
  for (const auto& c : cases) {
    const auto url = parse_url(c.input);
    ASSERT_FALSE(url.has_value()) << c.input;
    EXPECT_EQ(url.error(), c.error) << c.input;
  }
}

TEST(UrlPattern, MatchesSchemeHostPortExactlyAndAnyPath) {
  struct Case { const char* pattern; const char* url; bool matches; } cases[] = {
      {"https://pos.zelk.app/*", "https://pos.zelk.app/pos", true},
      {"https://pos.zelk.app/*", "https://pos.zelk.app", true},
      {"https://pos.zelk.app/*", "https://POS.zelk.app:443/x?y#z", true},
      {"https://pos.zelk.app/*", "https://user:pw@pos.zelk.app/", true},
      {"https://pos.zelk.app/*", "http://pos.zelk.app/pos", false},
      {"https://pos.zelk.app/*", "https://pos.zelk.app:8443/pos", false},
      {"https://pos.zelk.app/*", "https://pos.zelk.app.evil.test/pos", false},
      {"https://pos.zelk.app/*", "https://evilpos.zelk.app/pos", false},
      {"https://*.zelkapps.net/*", "https://shop.zelkapps.net/pos", true},
      {"https://*.zelkapps.net/*", "https://a.b.zelkapps.net/", true},
      {"https://*.zelkapps.net/*", "https://zelkapps.net/", false},
      {"https://*.zelkapps.net/*", "https://shop.zelkapps.net.evil.test/", false},
      {"https://*.zelkapps.net/*", "https://shopzelkapps.net/", false},
      {"https://*.zelkapps.net/*", "http://shop.zelkapps.net/", false},
      {"http://127.0.0.1:3000/*", "http://127.0.0.1:3000/pos", true},
      {"http://127.0.0.1:3000/*", "http://2130706433:3000/pos", true},  // the same address, written as one number
      {"http://127.0.0.1:3000/*", "http://127.0.0.1:3001/pos", false},
      {"http://127.0.0.1:3000/*", "http://127.0.0.1/pos", false},
      {"http://127.0.0.1:3000/*", "http://localhost:3000/pos", false},
      {"http://127.0.0.1:3010/*", "http://localhost:3010/", false},
      {"http://localhost:3000/*", "http://LOCALHOST:3000/pos", true},
      {"http://example.com:80/*", "http://example.com/", true},
      {"http://[::1]:3000/*", "http://[0:0::1]:3000/", true},
      {"https://pos.zelk.app/pos/*", "https://pos.zelk.app/pos/sale", true},
      {"https://pos.zelk.app/pos/*", "https://pos.zelk.app/admin", false},
      {"https://pos.zelk.app/*", "zelk://localhost/index.html", false},
      {"https://pos.zelk.app/*", "data:text/html,x", false},
  };
  for (const auto& c : cases) {
    const auto pattern = UrlPattern::parse(c.pattern);
    ASSERT_TRUE(pattern.has_value()) << pattern.error();
    const auto url = parse_url(c.url);
    // Even the URLs expected not to match must parse, so a false result comes from matches() and
    // not from a parse failure.
    ASSERT_TRUE(url.has_value()) << c.url;
    EXPECT_EQ(pattern->matches(*url), c.matches) << c.pattern << " vs " << c.url;
  }
}

TEST(UrlPattern, RefusesWhatItCannotMatchSoundly) {
  for (const char* bad : {"pos.zelk.app/*", "https://pos.zelk.app", "https:///*", "https://pos zelk/*",
                          "https://pos.zelk.app:99999/*", "https://pos.zelk.app:x/*", "file:///*", "zelk://localhost/*",
                          "https://*.zelk%41.app/*", "https://pos.zelk.app/?x", "https://pos.zelk.app/#x", "://x/*"}) {
    EXPECT_FALSE(UrlPattern::parse(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace zelk
