// The label agent's router: the gate (Origin and Host), the route table and the JSON replies.
// Everything here runs on the agent thread, one request at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "label_agent/agent_request.h"
#include "label_agent/printer_setting.h"

namespace zelk {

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

// Handles one request; replies through request.respond exactly once.
void handle_request(AgentRequest& request, SharedPrinterName& printer);

// Sends a result object as compact JSON with the Content-Type and CORS headers. When the object
// cannot be written (text that is not UTF-8) the body is {"ok":false}, with the same status.
void json_reply(AgentRequest& request, unsigned status, const ResultObject& result,
                std::optional<std::string_view> origin);

// Whether the connection should read this request's body before queueing it: only for the
// routes that use a body, and only for a request that passes the gate.
bool request_wants_body(const AgentRequest& request);

}  // namespace zelk
