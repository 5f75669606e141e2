#include "label_agent/server/reply_head.h"

#include <ostream>  // before Beast's status header, which uses std::ostream without including it

#include <boost/beast/http/status.hpp>
#include <algorithm>
#include <charconv>

#include "support/text.h"

namespace zelk {
namespace {

// "<name>: <value>" and CR LF, copied in one step (a reply head has a dozen of these).
void append_header(std::string& out, std::string_view name, std::string_view value) {
  const std::size_t at = out.size();
  const std::size_t size = at + name.size() + value.size() + 4;
  out.resize_and_overwrite(size, [&](char* p, std::size_t) {
    p = std::copy(name.begin(), name.end(), p + at);
    *p++ = ':';
    *p++ = ' ';
    p = std::copy(value.begin(), value.end(), p);
    *p++ = '\r';
    *p = '\n';
    return size;
  });
}

}  // namespace

void write_reply_head(std::string& out, unsigned status, const std::vector<HttpHeader>& headers,
                      const ReplyHeadFrame& frame) {
  out.clear();
  const char status_line[] = {'H', 'T', 'T', 'P', '/',
                              static_cast<char>('0' + frame.version / 10), '.',
                              static_cast<char>('0' + frame.version % 10), ' ',
                              static_cast<char>('0' + status / 100),
                              static_cast<char>('0' + status / 10 % 10),
                              static_cast<char>('0' + status % 10), ' '};
  out.append(status_line, sizeof status_line);
  const auto reason = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
  out.append(reason.data(), reason.size());
  out.append("\r\n");
  for (const auto& header : headers) append_header(out, header.name, trim_blanks(header.value));
  append_header(out, "Date", frame.date);
  append_header(out, "Server", "zelk-label-agent");
  if (frame.content_length) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, *frame.content_length).ptr;
    append_header(out, "Content-Length", std::string_view(digits, static_cast<std::size_t>(end - digits)));
  }
  // HTTP/1.1 keeps a connection open unless told otherwise; HTTP/1.0 closes it unless told.
  if (frame.version >= 11 && !frame.keep_alive) append_header(out, "Connection", "close");
  if (frame.version < 11 && frame.keep_alive) append_header(out, "Connection", "keep-alive");
  out.append("\r\n");
}

}  // namespace zelk
