// The head of a reply as the label agent's server sends it, written straight into a buffer that
// the connection keeps from one reply to the next: no header container, no allocation once the
// buffer has grown to a reply's size.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "label_agent/server/http_message.h"

namespace zelk {

// What the server adds to the handler's reply.
struct ReplyHeadFrame {
  unsigned version = 11;                      // the request's HTTP version, 10 for 1.0, 11 for 1.1
  bool keep_alive = true;                     // whether the connection stays open after the reply
  std::string_view date;                      // the Date header's value
  std::optional<std::uint64_t> content_length;  // nullopt for statuses that carry no body
};

// Replaces out with the status line, the handler's headers in their order (values without
// leading or trailing blanks), then Date, Server, Content-Length and the Connection header that
// the version and keep_alive call for, and the blank line.
void write_reply_head(std::string& out, unsigned status, const std::vector<HttpHeader>& headers,
                      const ReplyHeadFrame& frame);

}  // namespace zelk
