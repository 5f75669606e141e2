// The bottom of the label agent: its port, its body limit and the JSON replies that the router
// and the endpoints send. Nothing here knows the routes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "label_agent/server/http_message.h"

namespace zelk {

// The agent's TCP port on 127.0.0.1, fixed at build time.
inline constexpr std::uint16_t LABEL_AGENT_PORT = 17890;

// The largest declared body length that is read.
inline constexpr std::uint64_t MAX_BODY_BYTES = 2'000'000;

// The status reply; its members are written in this order.
struct AgentStatus {
  bool ok = true;
  std::string service = "zelk-label";
  std::uint16_t port = 0;
  std::string labelPrinter;
  std::string platform;
  bool labels = true;

  bool operator==(const AgentStatus&) const = default;
};

// Every other reply: `ok` and one more member, written in byte order of the member names.
struct ResultObject {
  bool ok = false;
  std::optional<std::string> error;
  std::optional<std::string> name;
  std::optional<std::string> printer;
  std::optional<std::vector<std::string>> printers;

  static ResultObject failure(std::string error);
  static ResultObject chosen_name(std::string name);
  static ResultObject printed_on(std::string printer);
  static ResultObject printer_list(std::vector<std::string> printers);
};

// Sends a reply as compact JSON with the Content-Type header, then the given CORS headers (taken
// over: a caller done with its list passes it with std::move and nothing is copied). When the
// reply cannot be written (text that is not UTF-8) the body is {"ok":false}, with the same status.
void json_reply(AgentRequest& request, unsigned status, const ResultObject& result,
                std::vector<HttpHeader> cors);
void json_reply(AgentRequest& request, unsigned status, const AgentStatus& result,
                std::vector<HttpHeader> cors);
// The same for JSON text written elsewhere; nullopt (text that could not be written) sends
// {"ok":false}.
void json_text_reply(AgentRequest& request, unsigned status, std::optional<std::string> text,
                     std::vector<HttpHeader> cors);

}  // namespace zelk
