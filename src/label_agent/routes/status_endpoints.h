// The endpoints that tell a page what the label printing is doing: a job this agent submitted
// (GET /jobs/{id}) and the chosen label printer (GET /label-printer/status). Each sends exactly
// one reply through the reply layer, carrying the CORS headers `cors` that the router chose.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "label_agent/server/http_message.h"
#include "label_agent/setting/printer_setting.h"
#include "printing/spooler.h"

namespace zelk {

// The header of a successful print reply that carries the spooler's job id.
inline constexpr std::string_view JOB_ID_HEADER = "X-Zelk-Job";

// A job id as the path writes it: decimal digits without a leading zero, within 32 bits.
std::optional<SpoolerJobId> parse_job_id(std::string_view text);

// GET /jobs/{id}; id_text is the path after "/jobs/".
void job_status_endpoint(AgentRequest& request, std::string_view id_text, const std::vector<HttpHeader>& cors);
void label_printer_status_endpoint(AgentRequest& request, const SharedPrinterName& printer,
                                   const std::vector<HttpHeader>& cors);

}  // namespace zelk
