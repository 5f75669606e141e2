/*
 * Writes results and the agent's status as JSON and sends them. Each public reply function ends in
 * send_json_text, which builds the response and responds once. The writers return nullopt when the
 * text cannot be written, and that value travels unchanged to send_json_text, where the fallback
 * body is chosen. Only the status text is kept between calls.
 */
#include "label_agent/routes/reply.h"

#include <string_view>
#include <utility>

#include "json/writer.h"

namespace zelk {
namespace {

constexpr std::string_view JSON_CONTENT_TYPE = "application/json; charset=utf-8";

void send_json_text(AgentRequest& request, unsigned status, std::optional<std::string> text,
                    std::vector<HttpHeader> cors) {
  AgentResponse response;
  response.status = status;
  response.headers = std::move(cors);
  // Put in front of the CORS headers, since the server writes headers in list order.
  response.headers.insert(response.headers.begin(), {"Content-Type", std::string(JSON_CONTENT_TYPE)});
  response.body = text ? std::move(*text) : std::string(R"({"ok":false})");
  request.respond(std::move(response));
}

std::optional<std::string> status_json(const AgentStatus& status) {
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
  return out.finish();
}

// A result object as compact JSON, members in byte order of their names; nullopt when it cannot be
// written (text that is not UTF-8).
std::optional<std::string> result_json(const ResultObject& result) {
  // The blocks below stand in the byte order of their keys: error, name, ok, printer, printers. A
  // new member must be written at its sorted place, because nothing here sorts them.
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
  out.key("ok");
  out.boolean(result.ok);
  if (result.printer) {
    out.key("printer");
    out.string(*result.printer);
  }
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

// Leaves ok at its default of false; the other makers have to set it to true.
ResultObject ResultObject::failure(std::string error) {
  ResultObject result;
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
                std::vector<HttpHeader> cors) {
  send_json_text(request, status, result_json(result), std::move(cors));
}

void json_reply(AgentRequest& request, unsigned status, const AgentStatus& result,
                std::vector<HttpHeader> cors) {
  // Pages poll the status, and it changes only when the label printer is chosen: its text is kept
  // for the status it was written for (per thread, as each agent's loop has its own).
  thread_local std::optional<AgentStatus> written_for;
  thread_local std::optional<std::string> text;
  // An empty written_for differs from every status, so the first call on a thread writes the text.
  // A nullopt result is kept too and is not tried again until the status changes.
  if (written_for != result) {
    text = status_json(result);
    written_for = result;
  }
  // Passed as a copy: moving the text out would spoil it for the next poll with the same status.
  send_json_text(request, status, text, std::move(cors));
}

void json_text_reply(AgentRequest& request, unsigned status, std::optional<std::string> text,
                     std::vector<HttpHeader> cors) {
  send_json_text(request, status, std::move(text), std::move(cors));
}

}  // namespace zelk
