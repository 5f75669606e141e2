/*
 * Renders a label job to a PNG and replies with it, adding up to two headers that tell the page
 * where the picture and the print differ. The endpoint takes the job from the request, renders it
 * and encodes the image before it builds the reply, so a failed encoding can still answer with a
 * JSON error. The text helpers only turn lists into strings.
 */
#include "label_agent/routes/preview_endpoint.h"

#include "label_agent/routes/endpoints.h"
#include "label_agent/preview/label_job_preview.h"
#include "label_agent/preview/png_writer.h"
#include "label_agent/routes/reply.h"
#include "support/text.h"

namespace zelk {

std::string skipped_commands_text(const std::vector<std::string>& skipped) {
  std::string text;
  for (const auto& name : skipped) {
    if (!text.empty()) text += ", ";
    text += name;
  }
  return text;
}

namespace {

void append_u_escape(std::string& out, unsigned unit) {
  constexpr char HEX[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += HEX[(unit >> shift) & 0xF];
}

}  // namespace

std::string code_page_texts_header_value(const std::vector<std::string>& texts) {
  std::string value = "[";
  for (const auto& text : texts) {
    if (value.size() > 1) value += ',';
    value += '"';
    for (std::size_t i = 0; i < text.size();) {
      char32_t cp = 0;
      std::size_t len = decode_utf8(text, i, cp);
      if (len == 0) {  // a byte that is not UTF-8
        cp = 0xFFFD;
        len = 1;
      }
      i += len;
      if (cp == '"' || cp == '\\') {
        value += '\\';
        value += static_cast<char>(cp);
      } else if (cp >= 0x20 && cp < 0x7F) {
        value += static_cast<char>(cp);
      } else if (cp > 0xFFFF) {
        append_u_escape(value, 0xD800 + ((cp - 0x10000) >> 10));
        append_u_escape(value, 0xDC00 + ((cp - 0x10000) & 0x3FF));
      } else {
        append_u_escape(value, cp);
      }
    }
    value += '"';
  }
  return value + "]";
}

std::string code_page_texts_line(const std::vector<std::string>& texts) {
  std::string line;
  for (const auto& text : texts) {
    if (!line.empty()) line += ", ";
    line += '"' + text + '"';
  }
  return line;
}

void preview_labels_endpoint(AgentRequest& request, const std::vector<HttpHeader>& cors) {
  const auto job = label_job_from_request(request, cors, true);
  // Nothing is sent here without a job: label_job_from_request has the request and the CORS
  // headers for the error reply, and a second reply would break the rule of one per request.
  if (!job) return;
  const TsplPreview preview = render_label_job_preview(*job);
  auto png = encode_preview_png(preview.image);
  if (!png) {
    json_reply(request, 500, ResultObject::failure(png.error()), cors);
    return;
  }
  AgentResponse response;
  response.headers.push_back({"Content-Type", "image/png"});
  response.headers.insert(response.headers.end(), cors.begin(), cors.end());
  // Browsers hide non-standard headers from cross-origin scripts unless they are named here.
  response.headers.push_back(
      {"Access-Control-Expose-Headers", std::string(SKIPPED_COMMANDS_HEADER) + ", " + std::string(CODE_PAGE_TEXTS_HEADER)});
  if (!preview.skipped.empty())
    response.headers.push_back({std::string(SKIPPED_COMMANDS_HEADER), skipped_commands_text(preview.skipped)});
  if (!preview.code_page_texts.empty())
    response.headers.push_back(
        {std::string(CODE_PAGE_TEXTS_HEADER), code_page_texts_header_value(preview.code_page_texts)});
  response.body = std::move(*png);
  request.respond(std::move(response));
}

}  // namespace zelk
