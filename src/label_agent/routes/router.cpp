#include "label_agent/routes/router.h"

#include <optional>
#include <string>
#include <string_view>

#include "build_settings.h"
#include "label_agent/routes/endpoints.h"
#include "label_agent/routes/origin_policy.h"
#include "label_agent/routes/preview_endpoint.h"
#include "label_agent/routes/reply.h"
#include "label_agent/routes/status_endpoints.h"
#include "support/log.h"

namespace zelk {
namespace {

std::string_view request_path(std::string_view target) { return target.substr(0, target.find('?')); }

void status_reply(AgentRequest& request, const SharedPrinterName& printer, const std::vector<HttpHeader>& cors) {
  AgentStatus status;
  status.port = LABEL_AGENT_PORT;
  status.labelPrinter = printer.read();
  status.platform = std::string(PLATFORM_NAME);
  json_reply(request, 200, status, cors);
}

bool is_body_route(std::string_view method, std::string_view path) {
  return (method == "PUT" && path == "/label-printer") || (method == "POST" && path == "/print") ||
         (method == "POST" && path == "/preview");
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

void handle_request(AgentRequest& request, SharedPrinterName& printer) {
  if (const auto refused = gate_refusal(request)) {
    log_warning("refused " + request.method + " " + address_for_log(request.target) + " from origin '" +
                std::string(request_origin(request.headers).value_or("")) + "': " + *refused);
    json_reply(request, 403, ResultObject::failure(*refused), refusal_cors_headers());
    return;
  }
  const auto cors = cors_headers(request_origin(request.headers));
  const std::string_view method = request.method;
  const std::string_view path = request_path(request.target);
  if (method == "OPTIONS") {
    request.respond(AgentResponse{204, cors, {}});
  } else if (method == "GET" && (path == "/" || path == "/health")) {
    status_reply(request, printer, cors);
  } else if (method == "GET" && path == "/printers") {
    printer_list_endpoint(request, cors);
  } else if (method == "GET" && path == "/label-printer") {
    current_choice_endpoint(request, printer, cors);
  } else if (method == "GET" && path == "/label-printer/status") {
    label_printer_status_endpoint(request, printer, cors);
  } else if (method == "GET" && path.starts_with("/jobs/")) {
    job_status_endpoint(request, path.substr(std::string_view("/jobs/").size()), cors);
  } else if (method == "PUT" && path == "/label-printer") {
    choose_printer_endpoint(request, printer, cors);
  } else if (method == "POST" && path == "/print") {
    print_labels_endpoint(request, printer, cors);
  } else if (method == "POST" && path == "/preview") {
    preview_labels_endpoint(request, cors);
  } else {
    json_reply(request, 404, ResultObject::failure("Not found"), cors);
  }
}

}  // namespace zelk
