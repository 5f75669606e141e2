// The reply head the agent's server writes by hand: byte for byte the head that Beast's header
// container and serializer write for the same reply, for every status, version and keep-alive
// choice the server meets.
#include <gtest/gtest.h>

#include <boost/beast/http.hpp>
#include <sstream>

#include "label_agent/server/reply_head.h"

namespace zelk {
namespace {

namespace http = boost::beast::http;

constexpr std::string_view DATE = "Wed, 16 Dec 2026 16:20:00 GMT";

std::string beast_head(unsigned status, const std::vector<HttpHeader>& headers, const ReplyHeadFrame& frame) {
  http::response<http::string_body> res;
  res.version(frame.version);
  res.result(status);
  for (const auto& h : headers) res.insert(h.name, h.value);
  res.insert(http::field::date, std::string(frame.date));
  res.insert(http::field::server, "zelk-label-agent");
  if (frame.content_length) res.insert(http::field::content_length, std::to_string(*frame.content_length));
  res.keep_alive(frame.keep_alive);
  std::ostringstream out;
  out << res.base();
  return out.str();
}

TEST(ReplyHead, IsTheHeadBeastWritesForTheSameReply) {
  const std::vector<HttpHeader> json = {{"Content-Type", "application/json; charset=utf-8"},
                                        {"Access-Control-Allow-Origin", "http://localhost:5173"},
                                        {"Vary", "Origin"}};
  // Values keep inner blanks and lose outer ones; an empty value stays a header.
  const std::vector<HttpHeader> odd = {{"x-lower-case", " \tpadded  value\t "}, {"Access-Control-Allow-Origin", ""}};
  struct Case {
    unsigned status;
    const std::vector<HttpHeader>* headers;
    std::optional<std::uint64_t> length;
  };
  const std::vector<HttpHeader> none;
  const Case cases[] = {{200, &json, 87}, {204, &json, std::nullopt}, {400, &none, 0},      {403, &json, 39},
                        {404, &odd, 23},  {408, &none, 0},            {413, &json, 2000001}, {500, &none, 12},
                        {503, &json, 0},  {299, &none, 1}};
  std::string written = "left over from the last reply";
  for (const auto& c : cases) {
    for (const unsigned version : {10u, 11u}) {
      for (const bool keep_alive : {true, false}) {
        const ReplyHeadFrame frame{version, keep_alive, DATE, c.length};
        write_reply_head(written, c.status, *c.headers, frame);
        EXPECT_EQ(written, beast_head(c.status, *c.headers, frame))
            << c.status << " HTTP/" << version << (keep_alive ? " keep-alive" : " close");
      }
    }
  }
}

}  // namespace
}  // namespace zelk
