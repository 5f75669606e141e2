#include "label_agent/preview_endpoint.h"

#include "label_agent/endpoints.h"
#include "label_agent/label_job.h"
#include "label_agent/origin_policy.h"
#include "label_agent/preview/png_writer.h"
#include "label_agent/preview/tspl_preview.h"
#include "label_agent/router.h"
#include "label_agent/tspl.h"

namespace zelk {

std::string skipped_commands_text(const std::vector<std::string>& skipped) {
  std::string text;
  for (const auto& name : skipped) {
    if (!text.empty()) text += ", ";
    text += name;
  }
  return text;
}

void preview_labels_endpoint(AgentRequest& request, std::optional<std::string_view> origin) {
  const auto bytes = read_body(request);
  if (!bytes) {
    json_reply(request, 400, ResultObject::failure(bytes.error()), origin);
    return;
  }
  const auto body = decode_print_body(*bytes);
  if (!body) {
    json_reply(request, 400, ResultObject::failure(body.error()), origin);
    return;
  }
  const auto job = label_job_text(*body);
  if (!job) {
    json_reply(request, 400, ResultObject::failure(job.error()), origin);
    return;
  }
  const TsplPreview preview = render_tspl_preview(*job);
  auto png = encode_preview_png(preview.image);
  if (!png) {
    json_reply(request, 500, ResultObject::failure(png.error()), origin);
    return;
  }
  AgentResponse response;
  response.headers.push_back({"Content-Type", "image/png"});
  for (auto& header : cors_headers(origin)) response.headers.push_back(std::move(header));
  response.headers.push_back({"Access-Control-Expose-Headers", std::string(SKIPPED_COMMANDS_HEADER)});
  if (!preview.skipped.empty())
    response.headers.push_back({std::string(SKIPPED_COMMANDS_HEADER), skipped_commands_text(preview.skipped)});
  response.body = std::move(*png);
  request.respond(std::move(response));
}

}  // namespace zelk
