/*
 * Turns the label job in a request into a picture. The checked job is rendered to an image plus a
 * list of skipped commands, and the image is then encoded as PNG. An encoding failure is answered
 * with JSON and status 500 instead.
 */
#include "label_agent/preview_endpoint.h"

#include "label_agent/endpoints.h"
#include "label_agent/preview/label_job_preview.h"
#include "label_agent/preview/png_writer.h"
#include "label_agent/reply.h"

namespace zelk {

std::string skipped_commands_text(const std::vector<std::string>& skipped) {
  std::string text;
  for (const auto& name : skipped) {
    if (!text.empty()) text += ", ";
    text += name;
  }
  return text;
}

void preview_labels_endpoint(AgentRequest& request, const std::vector<HttpHeader>& cors) {
  const auto job = label_job_from_request(request, cors);
  // The 400 reply has already gone out here, so replying again would answer the request twice.
  if (!job) return;
  const TsplPreview preview = render_label_job_preview(job->body);
  auto png = encode_preview_png(preview.image);
  if (!png) {
    json_reply(request, 500, ResultObject::failure(png.error()), cors);
    return;
  }
  AgentResponse response;
  response.headers.push_back({"Content-Type", "image/png"});
  response.headers.insert(response.headers.end(), cors.begin(), cors.end());
  // Sent even when nothing was skipped; the named header itself follows only for a non-empty list.
  response.headers.push_back({"Access-Control-Expose-Headers", std::string(SKIPPED_COMMANDS_HEADER)});
  if (!preview.skipped.empty())
    response.headers.push_back({std::string(SKIPPED_COMMANDS_HEADER), skipped_commands_text(preview.skipped)});
  response.body = std::move(*png);
  request.respond(std::move(response));
}

}  // namespace zelk
