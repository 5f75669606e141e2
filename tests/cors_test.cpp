// The browser's side of CORS, as the window applies it to a page's requests to the label agent;
// the answers come from the agent's own origin policy wherever the agent is the server.
#include <gtest/gtest.h>

#include "build_settings.h"
#include "label_agent/routes/origin_policy.h"
#include "desktop/web/cors.h"

namespace zelk {
namespace {

using cors::Headers;

const std::string POS(POS_ORIGIN);

// The agent's reply headers for a request from origin, with the ones every reply carries.
Headers agent_answer(const std::string& origin) {
  // The order of these headers matters, since the exposed header tests compare names in the order
  // of the reply.
  Headers out{{"Content-Type", "application/json; charset=utf-8"}};
  for (const auto& header : cors_headers(origin)) out.push_back({header.name, header.value});
  // Date and Server are not readable by default, so they show whether the filter on exposed
  // headers works.
  out.push_back({"Date", "Tue, 15 Dec 2026 10:00:00 GMT"});
  out.push_back({"Server", "zelk"});
  out.push_back({"Content-Length", "11"});
  return out;
}

TEST(Cors, ForbiddenRequestHeadersAndMethods) {
  // Names match in any case, and the Sec- and Proxy- prefixes are forbidden as a whole.
  for (const char* name : {"Origin", "origin", "HOST", "Cookie", "Content-Length", "Referer", "Sec-Fetch-Mode",
                           "Proxy-Authorization", "Access-Control-Request-Headers", "Transfer-Encoding"}) {
    EXPECT_TRUE(cors::forbidden_request_header(name, "x")) << name;
  }
  // "Originator" begins like a forbidden name but is allowed, so the whole name has to match.
  for (const char* name : {"Content-Type", "Accept", "X-Shop", "Authorization", "Originator"}) {
    EXPECT_FALSE(cors::forbidden_request_header(name, "x")) << name;
  }
  // For this header the value decides. It is read as a comma-separated list, and the one forbidden
  // method in it, "trace" after "GET", is enough in any case.
  EXPECT_TRUE(cors::forbidden_request_header("X-HTTP-Method-Override", "GET, trace"));
  EXPECT_FALSE(cors::forbidden_request_header("X-HTTP-Method-Override", "PUT"));

  EXPECT_TRUE(cors::forbidden_method("connect"));
  EXPECT_TRUE(cors::forbidden_method("TRACK"));
  EXPECT_FALSE(cors::forbidden_method("PATCH"));
  EXPECT_EQ(cors::normalize_method("put"), "PUT");
  EXPECT_EQ(cors::normalize_method("Delete"), "DELETE");
  EXPECT_EQ(cors::normalize_method("patch"), "patch");  // only the six standard methods change
  EXPECT_TRUE(cors::valid_token("M-SEARCH"));
  // A space or a slash cannot be part of a token, and a token needs at least one character.
  EXPECT_FALSE(cors::valid_token("GET /"));
  EXPECT_FALSE(cors::valid_token(""));
}

TEST(Cors, WhenAPreflightIsNeeded) {
  struct Case {
    const char* method;
    Headers headers;
    bool preflight;
  };
  // PUT and PATCH need a preflight without any header, through the method alone. For POST the
  // Content-Type decides, compared without its parameters and in any case, as long as the value
  // holds no unsafe byte. A single safelisted value may have 128 bytes, so the Accept of 129 needs
  // a preflight.
  const Case cases[] = {
      {"GET", {}, false},
      {"HEAD", {}, false},
      {"POST", {{"Content-Type", "text/plain;charset=UTF-8"}}, false},
      {"POST", {{"content-type", "Multipart/Form-Data; boundary=x"}}, false},
      {"POST", {{"Content-Type", "application/json"}}, true},
      {"POST", {{"Content-Type", "text/plain; x=\"(\""}}, true},  // a CORS-unsafe byte
      {"PUT", {}, true},
      {"PATCH", {}, true},
      {"GET", {{"Accept", "application/json"}, {"Content-Language", "en-US"}, {"Range", "bytes=0-9"}}, false},
      {"GET", {{"Accept", "text/{x}"}}, true},
      {"GET", {{"Accept-Language", "en!"}}, true},
      {"GET", {{"Accept", std::string(129, 'a')}}, true},
      {"GET", {{"X-Shop", "1"}}, true},
      {"GET", {{"Range", "bytes=0-1,5-6"}}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cors::needs_preflight(c.method, c.headers), c.preflight)
        << c.method << " " << (c.headers.empty() ? "" : c.headers[0].name + ": " + c.headers[0].value);
  }
  // Safelisted values larger than 1024 bytes together make every safelisted header unsafe.
  const Headers large{{"Accept", std::string(128, 'a')}, {"Accept", std::string(128, 'b')},
                      {"Content-Language", std::string(128, 'c')}, {"Accept-Language", std::string(128, 'd')},
                      {"Accept", std::string(128, 'e')}, {"Accept", std::string(128, 'f')},
                      {"Accept", std::string(128, 'g')}, {"Accept", std::string(128, 'h')},
                      {"Accept", std::string(1, 'i')}};
  // Eight values of 128 bytes make exactly 1024, and the single "i" takes the sum to 1025. Each
  // value would pass alone. The seven Accept headers come back as one name, in lower case and
  // sorted.
  EXPECT_EQ(cors::unsafe_request_header_names(large),
            (std::vector<std::string>{"accept", "accept-language", "content-language"}));
}

TEST(Cors, PreflightAsksForTheUnsafeHeadersInOrder) {
  const Headers headers{{"X-B", "1"}, {"x-a", "2"}, {"Content-Type", "application/json"}, {"X-B", "3"},
                        {"Accept", "*/*"}};
  // X-B was sent twice and is asked for once. The names are in lower case, sorted, and joined by a
  // comma without a space; Accept is safelisted and so is not among them.
  const Headers expected{{"Accept", "*/*"},
                         {"Origin", POS},
                         {"Access-Control-Request-Method", "PUT"},
                         {"Access-Control-Request-Headers", "content-type,x-a,x-b"}};
  const auto asked = cors::preflight_headers(POS, "PUT", headers);
  // The sizes must agree before the loop below may index both lists.
  ASSERT_EQ(asked.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(asked[i].name, expected[i].name);
    EXPECT_EQ(asked[i].value, expected[i].value);
  }
  // Accept, Origin and the requested method remain, so the preflight brings its own Accept even
  // when the page sent none.
  EXPECT_EQ(cors::preflight_headers(POS, "PUT", {}).size(), 3U);  // no header list when nothing is unsafe
}

TEST(Cors, PreflightAgainstTheAgentsAnswers) {
  // This type is not one of the form types, so content-type has to be in the agent's allowed
  // headers for the PUT to pass.
  const Headers json{{"Content-Type", "application/json"}};
  // The POS page choosing the label printer: PUT with a JSON body.
  EXPECT_TRUE(cors::check_preflight(204, agent_answer(POS), POS, "PUT", json, false));
  // Methods and headers the agent does not list.
  EXPECT_EQ(cors::check_preflight(204, agent_answer(POS), POS, "DELETE", {}, false).error(),
            "Method DELETE is not allowed by Access-Control-Allow-Methods.");
  EXPECT_EQ(cors::check_preflight(204, agent_answer(POS), POS, "PUT", {{"X-Shop", "1"}}, false).error(),
            "Request header field x-shop is not allowed by Access-Control-Allow-Headers.");
  // A refused origin: 403 with "null" as the allowed origin.
  const std::string other = "https://shop.example.com";
  // The origin is checked before the status: this 403 is reported as a refused origin, while the
  // 500 below, with an allowed origin, is reported as an unsuccessful preflight.
  EXPECT_EQ(cors::check_preflight(403, agent_answer(other), other, "PUT", json, false).error(),
            "Origin https://shop.example.com is not allowed by Access-Control-Allow-Origin. Status code: 403");
  // The agent never allows credentials.
  EXPECT_EQ(cors::check_preflight(204, agent_answer(POS), POS, "PUT", json, true).error(),
            R"(Credentials flag is true, but Access-Control-Allow-Credentials is not "true".)");
  // An allowed origin but a failed preflight.
  EXPECT_EQ(cors::check_preflight(500, agent_answer(POS), POS, "PUT", json, false).error(),
            "Preflight response is not successful. Status code: 500");

  // Wildcards count only without credentials, and never cover Authorization.
  const Headers wildcard{{"Access-Control-Allow-Origin", POS},
                         {"Access-Control-Allow-Credentials", "true"},
                         {"Access-Control-Allow-Methods", "*"},
                         {"Access-Control-Allow-Headers", "*"}};
  EXPECT_TRUE(cors::check_preflight(200, wildcard, POS, "PATCH", {{"X-Shop", "1"}}, false));
  // With credentials "*" is an ordinary name, and PATCH is not equal to it.
  EXPECT_FALSE(cors::check_preflight(200, wildcard, POS, "PATCH", {}, true));
  // GET needs no listing, so this refusal comes from the X-Shop header alone.
  EXPECT_FALSE(cors::check_preflight(200, wildcard, POS, "GET", {{"X-Shop", "1"}}, true));
  EXPECT_FALSE(cors::check_preflight(200, wildcard, POS, "GET", {{"Authorization", "Basic x"}}, false));
  Headers listed = wildcard;
  // A second header of the same name adds to the first. Spaces around a name are ignored and so is
  // case, so both request headers are now listed by name and pass even with credentials.
  listed.push_back({"Access-Control-Allow-Headers", " Authorization ,x-shop"});
  EXPECT_TRUE(cors::check_preflight(200, listed, POS, "GET", {{"Authorization", "Basic x"}, {"X-Shop", "1"}}, true));
}

TEST(Cors, WhoMayReadTheAnswer) {
  struct Case {
    Headers answer;
    bool credentials;
    bool readable;
  };
  // The allowed origin is compared as a whole string: one extra slash fails, and so does the right
  // origin sent twice, because the two values are joined into one. With credentials "*" no longer
  // matches, and the second header must be exactly "true" in lower case.
  const Case cases[] = {
      {agent_answer(POS), false, true},
      {agent_answer(POS), true, false},  // no Access-Control-Allow-Credentials
      {{{"Access-Control-Allow-Origin", "*"}}, false, true},
      {{{"Access-Control-Allow-Origin", "*"}, {"Access-Control-Allow-Credentials", "true"}}, true, false},
      {{{"Access-Control-Allow-Origin", POS}, {"Access-Control-Allow-Credentials", "true"}}, true, true},
      {{{"Access-Control-Allow-Origin", POS}, {"Access-Control-Allow-Credentials", "TRUE"}}, true, false},
      {{{"Access-Control-Allow-Origin", POS + "/"}}, false, false},
      {{{"Access-Control-Allow-Origin", POS}, {"access-control-allow-origin", POS}}, false, false},
      {{{"Content-Type", "text/plain"}}, false, false},
      {agent_answer("https://shop.example.com"), false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cors::check_response(200, c.answer, POS, c.credentials).has_value(), c.readable)
        << c.answer[0].name << ": " << c.answer[0].value << " credentials " << c.credentials;
  }
  // A reply without the header gets the same message as one that names another origin, with the
  // status of the reply itself.
  EXPECT_EQ(cors::check_response(200, {}, POS, false).error(),
            "Origin " + POS + " is not allowed by Access-Control-Allow-Origin. Status code: 200");
}

TEST(Cors, ThePageSeesOnlyExposedHeaders) {
  const auto names = [](const Headers& headers) {
    std::vector<std::string> out;
    for (const auto& h : headers) out.push_back(h.name);
    return out;
  };
  // Content-Type and Content-Length are readable by default. The agent's own CORS headers are
  // hidden along with Date and Server.
  EXPECT_EQ(names(cors::exposed_response_headers(agent_answer(POS), false)),
            (std::vector<std::string>{"Content-Type", "Content-Length"}));
  Headers exposing = agent_answer(POS);
  // The lower-case "server" matches Server, which comes back as the reply spells it. X-None adds
  // nothing, because the reply has no such header.
  exposing.push_back({"Access-Control-Expose-Headers", "server, X-None"});
  exposing.push_back({"Set-Cookie", "a=b"});
  EXPECT_EQ(names(cors::exposed_response_headers(exposing, false)),
            (std::vector<std::string>{"Content-Type", "Server", "Content-Length"}));
  // Set-Cookie stays hidden even under "*". Cache-Control is readable by default, which is why it
  // alone is left when credentials take away the wildcard.
  const Headers all{{"Access-Control-Expose-Headers", "*"}, {"Server", "zelk"}, {"Set-Cookie", "a=b"},
                    {"Cache-Control", "no-store"}};
  EXPECT_EQ(names(cors::exposed_response_headers(all, false)),
            (std::vector<std::string>{"Access-Control-Expose-Headers", "Server", "Cache-Control"}));
  // With credentials "*" is only a header name.
  EXPECT_EQ(names(cors::exposed_response_headers(all, true)), (std::vector<std::string>{"Cache-Control"}));
}

}  // namespace
}  // namespace zelk
