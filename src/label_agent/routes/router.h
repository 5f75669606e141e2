// The label agent's router: the gate (Origin and Host) and the route table. It sits on top of the
// endpoints and the reply layer. It runs on the agent's event loop, one request at a time, and
// hands each route that may block (the spooler, composing, previewing) to the workers
// (blocking_work.h); the rest it answers at once.
#pragma once

#include "label_agent/routes/blocking_work.h"
#include "label_agent/server/http_message.h"
#include "label_agent/setting/printer_setting.h"

namespace zelk {

// Handles one request; replies through request.respond exactly once, at once or from a worker.
void handle_request(AgentRequest& request, SharedPrinterName& printer, AgentWork& work);

// Whether the connection should read this request's body before queueing it: only for the
// routes that use a body, and only for a request that passes the gate.
bool request_wants_body(const AgentRequest& request);

}  // namespace zelk
