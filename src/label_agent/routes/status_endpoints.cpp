/*
 * Answers questions about submitted jobs and the chosen printer by asking the spooler and writing
 * its answer as JSON. A job is looked up in the agent's own list first, which supplies the printer
 * that the spooler call needs. Its status then passes through that list again, so an end state can
 * be remembered or filled in. The printer route skips the spooler when no printer is set.
 */
#include "label_agent/routes/status_endpoints.h"

#include <charconv>
#include <string>

#include "json/writer.h"
#include "label_agent/routes/reply.h"
#include "label_agent/routes/submitted_jobs.h"
#include "support/log.h"
#include "support/text.h"

namespace zelk {
namespace {

void write_reasons(json::JsonWriter& out, const std::vector<std::string>& reasons) {
  out.key("reasons");
  out.begin_array();
  for (const auto& reason : reasons) out.string(reason);
  out.end_array();
}

// {"job":{"id","printer","reasons","state"},"ok":true}: members in byte order at every level.
std::optional<std::string> job_json(SpoolerJobId id, const std::string& printer, const SpoolerJobStatus& job) {
  json::JsonWriter out;
  out.begin_object();
  out.key("job");
  out.begin_object();
  out.key("id");
  out.unsigned_integer(id);
  out.key("printer");
  out.string(printer);
  write_reasons(out, job.reasons);
  out.key("state");
  out.string(job.state);
  out.end_object();
  out.key("ok");
  out.boolean(true);
  out.end_object();
  return out.finish();
}

// {"ok":true,"status":{"accepting","jobs","name","reasons","state"}}.
std::optional<std::string> printer_status_json(const std::string& name, const SpoolerPrinterStatus& status) {
  json::JsonWriter out;
  out.begin_object();
  out.key("ok");
  out.boolean(true);
  out.key("status");
  out.begin_object();
  out.key("accepting");
  out.boolean(status.accepting);
  out.key("jobs");
  out.unsigned_integer(status.jobs);
  out.key("name");
  out.string(name);
  write_reasons(out, status.reasons);
  out.key("state");
  out.string(status.state);
  out.end_object();
  out.end_object();
  return out.finish();
}

// The job states the agent sees, as the page asks for them.
void log_job_status(SpoolerJobId id, const std::string& printer, const std::expected<SpoolerJobStatus, std::string>& job) {
  // The opening bracket comes with the first reason and the closing one only if there was a
  // reason: "a" and "b" give " (a, b)", and an empty list adds nothing.
  const std::string which = "label job " + std::to_string(id) + " on '" + printer + "'";
  if (!job) return log_error(which + ": " + job.error());
  std::string reasons;
  for (const auto& reason : job->reasons) reasons += (reasons.empty() ? " (" : ", ") + reason;
  log_info(which + ": " + job->state + (reasons.empty() ? "" : reasons + ")"));
}

}  // namespace

// Each id has one accepted spelling: "0" and "012" are refused. "12x" fails because parsing stops
// before the end of the text, and a number too large for the type gives an error.
std::optional<SpoolerJobId> parse_job_id(std::string_view text) {
  if (text.empty() || text.front() == '0') return std::nullopt;
  SpoolerJobId id = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return id;
}

void job_status_endpoint(AgentRequest& request, std::string_view id_text, const std::vector<HttpHeader>& cors) {
  const auto id = parse_job_id(id_text);
  const auto printer = id ? submitted_jobs().printer_of(*id) : std::nullopt;
  // A malformed id and a job that is not in the list get the same 404, and neither reaches the
  // spooler.
  if (!printer) {
    json_reply(request, 404, ResultObject::failure("Job not found"), cors);
    return;
  }
  const auto job = spooler_job_status(*printer, *id);
  // Logs the state as the spooler gave it; the reply may differ, as as_reported replaces the
  // status of a job the spooler no longer holds.
  log_job_status(*id, *printer, job);
  if (!job) {
    json_reply(request, 500, ResultObject::failure(job.error()), cors);
    return;
  }
  json_text_reply(request, 200, job_json(*id, *printer, submitted_jobs().as_reported(*id, *job)), cors);
}

void label_printer_status_endpoint(AgentRequest& request, const SharedPrinterName& printer,
                                   const std::vector<HttpHeader>& cors) {
  // Read once, so the name asked about and the name in the reply agree even if another printer is
  // chosen meanwhile.
  const std::string name = printer.read();
  if (trim_white_space(name).empty()) {
    // A missing choice is a normal answer with state "not-set", not an error.
    json_text_reply(request, 200, printer_status_json("", SpoolerPrinterStatus{false, 0, "not-set", {}}), cors);
    return;
  }
  const auto status = spooler_printer_status(name);
  if (!status) {
    log_error("label printer '" + name + "' status: " + status.error());
    json_reply(request, 500, ResultObject::failure(status.error()), cors);
    return;
  }
  json_text_reply(request, 200, printer_status_json(name, *status), cors);
}

}  // namespace zelk
