// The label agent's four working endpoints: the printer list, the current label printer, choosing
// the label printer and printing labels. Each sends exactly one reply through json_reply, carrying
// the CORS headers `cors` that the router chose for the request.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "label_agent/server/http_message.h"
#include "label_agent/labels/label_job.h"
#include "label_agent/setting/printer_setting.h"
#include "label_agent/labels/tspl.h"

namespace zelk {

// The request body: bytes the connection already read, or why there are none. A declared length
// above MAX_BODY_BYTES gives "Body too large" without reading.
std::expected<std::string, std::string> read_body(const AgentRequest& request);

// The label print body of the request, read, decoded and checked (check_label_job, or for a job
// that is only previewed check_label_job_to_preview) before anything is sent; or
// nullopt after a 400 reply with the decoding error, "Need tspl or rows" or the job-size error.
std::optional<CheckedLabelJob> label_job_from_request(AgentRequest& request, const std::vector<HttpHeader>& cors,
                                                      bool to_preview = false);

// A name of the form \\server\queue makes the Windows spooler contact that server with the user's
// credentials: such a name is only accepted when the spooler already lists it.
bool network_printer_name_allowed(std::string_view name, const std::vector<std::string>& listed);

void printer_list_endpoint(AgentRequest& request, const std::vector<HttpHeader>& cors);
void current_choice_endpoint(AgentRequest& request, const SharedPrinterName& printer,
                             const std::vector<HttpHeader>& cors);
void choose_printer_endpoint(AgentRequest& request, SharedPrinterName& printer, const std::vector<HttpHeader>& cors);
// Prints on the named printer (the label printer chosen when the request came).
void print_labels_endpoint(AgentRequest& request, const std::string& name, const std::vector<HttpHeader>& cors);

}  // namespace zelk
