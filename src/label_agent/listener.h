// The label agent: binds its loopback listener and feeds requests, one at a time, to the router,
// which passes the work that may block to the agent's workers.
#pragma once

#include <cstdint>
#include <string>

#include "label_agent/routes/blocking_work.h"
#include "label_agent/setting/printer_setting.h"
#include "label_agent/server/server_limits.h"

namespace zelk {

// Body of the label agent thread: listens on 127.0.0.1:LABEL_AGENT_PORT (reply.h) and serves
// requests until the listener breaks. Writes one log line when it starts listening or fails to bind.
void run_label_agent(SharedPrinterName printer);

// The same on a given address and port (tests use ports of their own, and shorter limits).
void serve_label_agent(const std::string& host, std::uint16_t port, SharedPrinterName printer,
                       const ServerLimits& limits = {}, const SpoolerTimeLimits& spooler_limits = {});

}  // namespace zelk
