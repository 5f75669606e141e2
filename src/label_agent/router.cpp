#include "label_agent/router.h"

namespace zelk {

bool request_wants_body(const AgentRequest&) { return false; }

void handle_request(AgentRequest& request, const SharedPrinterName&) {
  request.respond(AgentResponse{404,
                                {{"Content-Type", "application/json; charset=utf-8"}},
                                R"({"error":"Not found","ok":false})"});
}

}  // namespace zelk
