// POST /raw?printer=NAME: a page's raw bytes (a receipt, a cash drawer kick) as one raw job to a
// printer that the page names, such as a USB receipt printer that only the spooler reaches. The
// body is the bytes, whatever its content type; the reply is POST /print's, with the job's id in
// X-Zelk-Job so the page can follow it with GET /jobs/{id}.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "label_agent/server/http_message.h"

namespace zelk {

// The printer name in the query (the text after '?'): the one `printer` parameter, percent-decoded,
// with '+' read as a space as forms and URLSearchParams write it. A missing parameter gives
// "Printer name missing", one given twice "Printer name given more than once", and a bad escape
// or bytes that are not UTF-8 "Printer name is not percent-encoded UTF-8". The name itself is
// checked later with the job (check_raw_printer_job).
std::expected<std::string, std::string> raw_printer_from_query(std::string_view query);

// POST /raw. Replies 400 for a bad name or body (the texts above, check_raw_printer_job's, "Body
// too large"), 500 with the spooler's text when the job cannot be spooled ("Printer not found:
// NAME", "Print to NAME: REASON"), else 200 {"ok":true,"printer":NAME}.
void print_raw_endpoint(AgentRequest& request, const std::vector<HttpHeader>& cors);

}  // namespace zelk
