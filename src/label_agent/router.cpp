/*
 * Decides whether a request may be served, picks its handler by method and path, and writes the
 * JSON replies. request_wants_body answers from the method, path and gate alone, before there is a
 * body; handle_request applies the same gate again before it looks at the route. Result objects
 * become text in result_json and leave through send_json_text, which the status reply shares. The
 * printer name is shared state, handed to the handlers that read or change it.
 */
#include "label_agent/router.h"

#include "build_settings.h"
#include "json/writer.h"
#include "label_agent/endpoints.h"
#include "label_agent/listener.h"
#include "label_agent/origin_policy.h"
#include "label_agent/preview_endpoint.h"

namespace zelk {
namespace {

constexpr std::string_view JSON_CONTENT_TYPE = "application/json; charset=utf-8";

// Without a '?' find gives npos and substr keeps the whole target; "/health?x=1" gives "/health".
std::string_view request_path(std::string_view target) { return target.substr(0, target.find('?')); }

void send_json_text(AgentRequest& request, unsigned status, std::optional<std::string> text,
                    std::vector<HttpHeader> cors) {
  AgentResponse response;
  response.status = status;
  response.headers.push_back({"Content-Type", std::string(JSON_CONTENT_TYPE)});
  for (auto& header : cors) response.headers.push_back(std::move(header));
  // The fallback is a fixed literal, so a reply still goes out when the text could not be written.
  // The status stays as the caller gave it, so a 200 can carry "ok":false.
  response.body = text ? std::move(*text) : std::string(R"({"ok":false})");
  request.respond(std::move(response));
}

void status_reply(AgentRequest& request, const SharedPrinterName& printer, std::optional<std::string_view> origin) {
  AgentStatus status;
  status.port = LABEL_AGENT_PORT;
  status.labelPrinter = printer.read();
  status.platform = std::string(PLATFORM_NAME);
  json::JsonWriter out;
  out.begin_object();
  out.key("ok");
  out.boolean(status.ok);
  out.key("service");
  out.string(status.service);
  out.key("port");
  out.unsigned_integer(status.port);
  out.key("labelPrinter");
  out.string(status.labelPrinter);
  out.key("platform");
  out.string(status.platform);
  out.key("labels");
  out.boolean(status.labels);
  out.end_object();
  send_json_text(request, 200, out.finish(), cors_headers(origin));
}

void preflight_reply(AgentRequest& request, std::optional<std::string_view> origin) {
  request.respond(AgentResponse{204, cors_headers(origin), {}});
}

// Must stay in step with the route table in handle_request: a route that needs a body but is
// missing here would reach its handler with the body unread.
bool is_body_route(std::string_view method, std::string_view path) {
  return (method == "PUT" && path == "/label-printer") || (method == "POST" && path == "/print") ||
         (method == "POST" && path == "/preview");
}

// The gate in front of every route, preflights included: the refusal text for a request from a
// page that may not use the agent (Origin) or that reached it under a name other than its own
// (Host), else nullopt.
std::optional<std::string> gate_refusal(const AgentRequest& request) {
  // Origin is tested first, so a request that fails both tests is told about its origin.
  if (!origin_allowed(request_origin(request.headers))) return "Origin not allowed";
  if (!host_allowed(request.headers, request.local_port)) return "Host not allowed";
  return std::nullopt;
}

// A result object as compact JSON, members in byte order of their names; nullopt when it cannot be
// written (text that is not UTF-8).
std::optional<std::string> result_json(const ResultObject& result) {
  json::JsonWriter out;
  out.begin_object();
  if (result.error) {
    out.key("error");
    out.string(*result.error);
  }
  if (result.name) {
    out.key("name");
    out.string(*result.name);
  }
  // The byte order comes only from the order of these blocks, so a new member has to be put in its
  // sorted place. For example, printed_on("A") gives {"ok":true,"printer":"A"}.
  out.key("ok");
  out.boolean(result.ok);
  if (result.printer) {
    out.key("printer");
    out.string(*result.printer);
  }
  // Tests whether the list is set, not whether it has entries: an empty list is written as [].
  if (result.printers) {
    out.key("printers");
    out.begin_array();
    for (const auto& name : *result.printers) out.string(name);
    out.end_array();
  }
  out.end_object();
  return out.finish();
}

}  // namespace

ResultObject ResultObject::failure(std::string error) {
  ResultObject result;
  // ok keeps its default of false; the other three makers set it to true.
  result.error = std::move(error);
  return result;
}

ResultObject ResultObject::chosen_name(std::string name) {
  ResultObject result;
  result.ok = true;
  result.name = std::move(name);
  return result;
}

ResultObject ResultObject::printed_on(std::string printer) {
  ResultObject result;
  result.ok = true;
  result.printer = std::move(printer);
  return result;
}

ResultObject ResultObject::printer_list(std::vector<std::string> printers) {
  ResultObject result;
  result.ok = true;
  result.printers = std::move(printers);
  return result;
}

void json_reply(AgentRequest& request, unsigned status, const ResultObject& result,
                std::optional<std::string_view> origin) {
  send_json_text(request, status, result_json(result), cors_headers(origin));
}

bool request_wants_body(const AgentRequest& request) {
  // The cheap route test comes first. A refused request gets false, so its body stays unread and
  // handle_request still answers it with 403.
  return is_body_route(request.method, request_path(request.target)) && !gate_refusal(request);
}

void handle_request(AgentRequest& request, SharedPrinterName& printer) {
  if (const auto refused = gate_refusal(request)) {
    send_json_text(request, 403, result_json(ResultObject::failure(*refused)), refusal_cors_headers());
    return;
  }
  // origin, method and path are views into the request, so its headers, method and target must
  // stay unchanged while they are used.
  const auto origin = request_origin(request.headers);
  const std::string_view method = request.method;
  const std::string_view path = request_path(request.target);
  // Matched before any path, so a preflight for an unknown path gets 204, not 404.
  if (method == "OPTIONS") {
    preflight_reply(request, origin);
  } else if (method == "GET" && (path == "/" || path == "/health")) {
    status_reply(request, printer, origin);
  } else if (method == "GET" && path == "/printers") {
    printer_list_endpoint(request, origin);
  } else if (method == "GET" && path == "/label-printer") {
    current_choice_endpoint(request, printer, origin);
  } else if (method == "PUT" && path == "/label-printer") {
    choose_printer_endpoint(request, printer, origin);
  } else if (method == "POST" && path == "/print") {
    print_labels_endpoint(request, printer, origin);
  } else if (method == "POST" && path == "/preview") {
    preview_labels_endpoint(request, origin);
  } else {
    // A known path with the wrong method, such as POST /printers, ends here too.
    json_reply(request, 404, ResultObject::failure("Not found"), origin);
  }
}

}  // namespace zelk
