/*
 * Carries out the printer and label requests: reads and decodes the body, calls the spooler or the
 * stored setting, and turns the outcome into a JSON reply. Bad input gives 400; a failed listing,
 * save or print gives 500. Choosing a printer writes the stored setting and then the shared name,
 * while printing gets its printer name as an argument and records the new job in submitted_jobs.
 * label_job_from_request is the checking step in front of a print or a preview.
 */
#include "label_agent/routes/endpoints.h"

#include <algorithm>

#include "build_settings.h"
#include "label_agent/routes/reply.h"
#include "printing/spooler.h"
#include "label_agent/routes/status_endpoints.h"
#include "label_agent/routes/submitted_jobs.h"
#include "label_agent/labels/tspl.h"
#include "support/log.h"
#include "support/text.h"

namespace zelk {
namespace {

// Only the Windows spooler resolves \\server\queue names by contacting the server.
constexpr bool NETWORK_PRINTER_NAMES_REACH_SERVERS = PLATFORM_NAME == "windows";

// The literal is two backslashes once unescaped, so \\server\queue matches and \server does not.
bool is_network_printer_name(std::string_view name) { return name.starts_with("\\\\"); }

}  // namespace

std::expected<std::string, std::string> read_body(const AgentRequest& request) {
  // Looks at the declared length only, and a length equal to the limit passes. A request without
  // one, such as a chunked one, goes on to the next test.
  if (request.content_length && *request.content_length > MAX_BODY_BYTES) return std::unexpected("Body too large");
  if (request.body) return *request.body;
  // No declared length, or a length of 0, counts as an empty body, so the caller's decoder decides
  // what to say about it.
  if (!request.chunked && request.content_length.value_or(0) == 0) return std::string();
  // The connection reads the bodies of the body routes before queueing them; anything else has
  // no body to give.
  return std::unexpected("Request body was not read");
}

bool network_printer_name_allowed(std::string_view name, const std::vector<std::string>& listed) {
  // Other names pass without a look at the list. A network name must match an entry byte for byte,
  // so an empty list refuses every one.
  return !is_network_printer_name(name) || std::find(listed.begin(), listed.end(), name) != listed.end();
}

void printer_list_endpoint(AgentRequest& request, const std::vector<HttpHeader>& cors) {
  auto printers = list_printers();
  if (!printers) {
    log_error("printer list: " + printers.error());
    json_reply(request, 500, ResultObject::failure(printers.error()), cors);
    return;
  }
  json_reply(request, 200, ResultObject::printer_list(std::move(*printers)), cors);
}

void current_choice_endpoint(AgentRequest& request, const SharedPrinterName& printer,
                             const std::vector<HttpHeader>& cors) {
  json_reply(request, 200, ResultObject::chosen_name(printer.read()), cors);
}

void choose_printer_endpoint(AgentRequest& request, SharedPrinterName& printer, const std::vector<HttpHeader>& cors) {
  const auto bytes = read_body(request);
  if (!bytes) {
    json_reply(request, 400, ResultObject::failure(bytes.error()), cors);
    return;
  }
  const auto body = decode_set_printer_body(*bytes);
  if (!body) {
    json_reply(request, 400, ResultObject::failure(body.error()), cors);
    return;
  }
  // Trimmed before the network test, because leading white space would hide the two backslashes
  // from it. The trimmed name is also what gets saved and returned.
  const std::string name(trim_white_space(body->name));
  if (NETWORK_PRINTER_NAMES_REACH_SERVERS && is_network_printer_name(name)) {
    const auto listed = list_printers();
    // A failed listing refuses the name as well: without a list nothing shows that the spooler
    // already knows it. Other names never cause this spooler call.
    if (!listed || !network_printer_name_allowed(name, *listed)) {
      json_reply(request, 400, ResultObject::failure("Unknown network printer " + name), cors);
      return;
    }
  }
  // The file first: memory changes only once the choice is sure to survive a restart.
  if (auto saved = save_label_printer_setting(name); !saved) {
    log_error("label printer '" + name + "' not saved: " + saved.error());
    json_reply(request, 500, ResultObject::failure(saved.error()), cors);
    return;
  }
  printer.replace(name);
  log_info("label printer chosen: '" + name + "'");
  json_reply(request, 200, ResultObject::chosen_name(name), cors);
}

// Every nullopt comes after a reply has been sent, so the caller must return without sending
// another.
std::optional<CheckedLabelJob> label_job_from_request(AgentRequest& request, const std::vector<HttpHeader>& cors,
                                                      bool to_preview) {
  const auto bytes = read_body(request);
  if (!bytes) {
    json_reply(request, 400, ResultObject::failure(bytes.error()), cors);
    return std::nullopt;
  }
  auto body = decode_print_body(*bytes);
  if (!body) {
    json_reply(request, 400, ResultObject::failure(body.error()), cors);
    return std::nullopt;
  }
  // Both checks take the decoded body by move, so body must not be used after this line.
  auto job = to_preview ? check_label_job_to_preview(std::move(*body)) : check_label_job(std::move(*body));
  if (!job) {
    json_reply(request, 400, ResultObject::failure(job.error()), cors);
    return std::nullopt;
  }
  return std::move(*job);
}

void print_labels_endpoint(AgentRequest& request, const std::string& name, const std::vector<HttpHeader>& cors) {
  const auto job = label_job_from_request(request, cors);
  if (!job) return;
  // The job goes to the spooler as it is composed, never whole in memory.
  const RawJobPieces pieces{job->size.bytes, [&job](const auto& put) { write_label_job(*job, put); }};
  // pieces holds a reference to job and composes from it when called, so job has to outlive this
  // call. The byte count is handed over up front, apart from the function that writes the pieces.
  const auto sent = spool_raw_job(name, pieces);
  if (!sent) {
    log_error("label job to '" + name + "' not printed: " + sent.error());
    json_reply(request, 500, ResultObject::failure(sent.error()), cors);
    return;
  }
  // Recorded before the reply, so the page cannot receive a job id that has not been added yet.
  submitted_jobs().add(*sent, name);
  log_info("label job " + std::to_string(*sent) + " sent to '" + name + "' (" + std::to_string(job->size.bytes) + " bytes)");
  // The job id goes in a header, so the body stays as it always was; only this reply exposes it.
  auto headers = cors;
  // Without this header a browser hides the job id header from cross-origin scripts. It is added
  // to a copy because cors belongs to the caller.
  headers.push_back({"Access-Control-Expose-Headers", std::string(JOB_ID_HEADER)});
  headers.push_back({std::string(JOB_ID_HEADER), std::to_string(*sent)});
  json_reply(request, 200, ResultObject::printed_on(name), headers);
}

}  // namespace zelk
