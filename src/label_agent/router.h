// The label agent's router: picks the route for each request and sends exactly one reply.
#pragma once

#include <cstdint>

#include "label_agent/agent_request.h"
#include "label_agent/printer_setting.h"

namespace zelk {

// The largest declared body length that is read.
inline constexpr std::uint64_t MAX_BODY_BYTES = 2'000'000;

// Handles one request on the agent thread; replies through request.respond exactly once.
void handle_request(AgentRequest& request, const SharedPrinterName& printer);

// Whether the connection should read this request's body before it is queued.
bool request_wants_body(const AgentRequest& request);

}  // namespace zelk
