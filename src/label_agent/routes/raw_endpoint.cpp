/*
 * Takes a printer name from the query and bytes from the body, and spools them as one raw job. The
 * query is split at '&' and '=' before anything is decoded, so an escaped separator stays part of
 * a name or value. The endpoint checks the name, the body and then both together, and the first
 * failure ends the request with its reply. A spooled job is recorded in the list shared with the
 * job status route.
 */
#include "label_agent/routes/raw_endpoint.h"

#include <optional>

#include "label_agent/routes/endpoints.h"
#include "label_agent/routes/reply.h"
#include "label_agent/routes/status_endpoints.h"
#include "label_agent/routes/submitted_jobs.h"
#include "printing/spooler.h"
#include "support/text.h"

namespace zelk {
namespace {

constexpr std::string_view PRINTER_PARAMETER = "printer";
static_assert(MAX_RAW_PRINTER_JOB_BYTES == MAX_BODY_BYTES, "a raw job may be as large as the body the agent reads");

std::optional<int> hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

// application/x-www-form-urlencoded decoding of one name or value; nullopt for a '%' that is not
// followed by two hex digits (the URL standard would keep it as it is, which would hand the
// spooler a name the page never meant).
std::optional<std::string> form_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out.push_back(' ');
    } else if (text[i] == '%') {
      // Both digits must lie inside the text: "%4" gives nullopt, while "%41" gives 4 * 16 + 1 =
      // 65, the letter A. Escapes yield bytes, not characters, so UTF-8 can be checked only on the
      // whole decoded value.
      const auto high = i + 2 < text.size() ? hex_value(text[i + 1]) : std::nullopt;
      const auto low = i + 2 < text.size() ? hex_value(text[i + 2]) : std::nullopt;
      if (!high || !low) return std::nullopt;
      out.push_back(static_cast<char>(*high * 16 + *low));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string_view query_of(std::string_view target) {
  const auto question = target.find('?');
  return question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
}

}  // namespace

std::expected<std::string, std::string> raw_printer_from_query(std::string_view query) {
  const std::string bad = "Printer name is not percent-encoded UTF-8";
  std::optional<std::string> printer;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    // Without the test for npos, amp + 1 would wrap to 0 and the loop would read the same last
    // pair forever.
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const auto equals = pair.find('=');
    const auto name = form_decode(pair.substr(0, equals));
    if (!name || *name != PRINTER_PARAMETER) continue;  // other parameters are not ours to judge
    // Tested before the value is decoded, so a second name is reported as a repeat even when its
    // escapes are bad.
    if (printer) return std::unexpected("Printer name given more than once");
    // A bare "printer" without '=' counts as given with an empty value, not as missing.
    auto value = form_decode(equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1));
    if (!value || !is_valid_utf8(*value)) return std::unexpected(bad);
    printer = std::move(*value);
  }
  if (!printer) return std::unexpected("Printer name missing");
  return std::move(*printer);
}

void print_raw_endpoint(AgentRequest& request, const std::vector<HttpHeader>& cors) {
  const auto printer = raw_printer_from_query(query_of(request.target));
  if (!printer) {
    json_reply(request, 400, ResultObject::failure(printer.error()), cors);
    return;
  }
  const auto bytes = read_body(request);
  if (!bytes) {
    json_reply(request, 400, ResultObject::failure(bytes.error()), cors);
    return;
  }
  if (auto checked = check_raw_printer_job(*printer, bytes->size()); !checked) {
    json_reply(request, 400, ResultObject::failure(checked.error()), cors);
    return;
  }
  const auto job = spool_raw_printer_job(*printer, *bytes);
  if (!job) {
    json_reply(request, 500, ResultObject::failure(job.error()), cors);
    return;
  }
  // Recorded before the reply goes out, so a page that asks for the job as soon as it has the id
  // finds it.
  submitted_jobs().add(*job, *printer);
  auto headers = cors;
  headers.push_back({"Access-Control-Expose-Headers", std::string(JOB_ID_HEADER)});
  headers.push_back({std::string(JOB_ID_HEADER), std::to_string(*job)});
  json_reply(request, 200, ResultObject::printed_on(*printer), headers);
}

}  // namespace zelk
