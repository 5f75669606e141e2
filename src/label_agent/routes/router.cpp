#include "label_agent/routes/router.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "build_settings.h"
#include "label_agent/routes/blocking_work.h"
#include "label_agent/routes/endpoints.h"
#include "label_agent/routes/origin_policy.h"
#include "label_agent/routes/preview_endpoint.h"
#include "label_agent/routes/raw_endpoint.h"
#include "label_agent/routes/reply.h"
#include "label_agent/routes/status_endpoints.h"
#include "support/log.h"

namespace zelk {
namespace {

std::string_view request_path(std::string_view target) { return target.substr(0, target.find('?')); }

void status_reply(AgentRequest& request, const SharedPrinterName& printer, std::vector<HttpHeader> cors) {
  AgentStatus status;
  status.port = LABEL_AGENT_PORT;
  status.labelPrinter = printer.read();
  status.platform = std::string(PLATFORM_NAME);
  json_reply(request, 200, status, std::move(cors));
}

bool is_body_route(std::string_view method, std::string_view path) {
  return (method == "PUT" && path == "/label-printer") || (method == "POST" && path == "/print") ||
         (method == "POST" && path == "/preview") || (method == "POST" && path == "/raw");
}

// The gate in front of every route, preflights included: the refusal text for a request from a
// page that may not use the agent (Origin) or that reached it under a name other than its own
// (Host), else nullopt.
std::optional<std::string> gate_refusal(const AgentRequest& request) {
  if (!origin_allowed(request_origin(request.headers))) return "Origin not allowed";
  if (!host_allowed(request.headers, request.local_port)) return "Host not allowed";
  return std::nullopt;
}

}  // namespace

bool request_wants_body(const AgentRequest& request) {
  return is_body_route(request.method, request_path(request.target)) && !gate_refusal(request);
}

void handle_request(AgentRequest& request, SharedPrinterName& printer, AgentWork& work) {
  if (const auto refused = gate_refusal(request)) {
    log_warning("refused " + request.method + " " + address_for_log(request.target) + " from origin '" +
                std::string(request_origin(request.headers).value_or("")) + "': " + *refused);
    json_reply(request, 403, ResultObject::failure(*refused), refusal_cors_headers());
    return;
  }
  auto cors = cors_headers(request_origin(request.headers));
  const std::string_view method = request.method;
  const std::string_view path = request_path(request.target);
  if (method == "OPTIONS") {
    request.respond(AgentResponse{204, std::move(cors), {}});
  } else if (method == "GET" && (path == "/" || path == "/health")) {
    status_reply(request, printer, std::move(cors));
  } else if (method == "GET" && path == "/printers") {
    run_blocking(work, request, cors, {"list printers", work.limits.list_printers, ""},
                 [cors](AgentRequest& request) { printer_list_endpoint(request, cors); });
  } else if (method == "GET" && path == "/label-printer") {
    current_choice_endpoint(request, printer, cors);
  } else if (method == "GET" && path == "/label-printer/status") {
    run_blocking(work, request, cors, {"printer status", work.limits.status, ""},
                 [printer, cors](AgentRequest& request) { label_printer_status_endpoint(request, printer, cors); });
  } else if (method == "GET" && path.starts_with("/jobs/")) {
    const std::string id(path.substr(std::string_view("/jobs/").size()));
    run_blocking(work, request, cors, {"job status", work.limits.status, ""},
                 [id, cors](AgentRequest& request) { job_status_endpoint(request, id, cors); });
  } else if (method == "PUT" && path == "/label-printer") {
    // One choice at a time, in the order they came: the last one sent is the one kept.
    run_blocking(work, request, cors, {"choose label printer", work.limits.list_printers, "label-printer"},
                 [printer, cors](AgentRequest& request) mutable { choose_printer_endpoint(request, printer, cors); });
  } else if (method == "POST" && path == "/print") {
    // The printer is the one chosen when the request came; its jobs reach the spooler in order.
    const std::string name = printer.read();
    run_blocking(work, request, cors, {"print job", work.limits.print, name},
                 [name, cors](AgentRequest& request) { print_labels_endpoint(request, name, cors); });
  } else if (method == "POST" && path == "/preview") {
    run_blocking(work, request, cors, {}, [cors](AgentRequest& request) { preview_labels_endpoint(request, cors); });
  } else if (method == "POST" && path == "/raw") {
    // Raw jobs for one printer reach the spooler in the order they came, as label jobs do.
    const std::string_view target = request.target;
    const auto question = target.find('?');
    const auto name = raw_printer_from_query(question == std::string_view::npos ? "" : target.substr(question + 1));
    run_blocking(work, request, cors, {"raw job", work.limits.print, name ? *name : ""},
                 [cors](AgentRequest& request) { print_raw_endpoint(request, cors); });
  } else {
    json_reply(request, 404, ResultObject::failure("Not found"), std::move(cors));
  }
}

}  // namespace zelk
