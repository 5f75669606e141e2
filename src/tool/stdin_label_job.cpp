#include "label_agent/label_job.h"
#include "label_agent/tspl.h"
#include "tool/command.h"

namespace zelk::tool {

std::expected<std::string, std::string> read_stdin_label_job() {
  const auto body = decode_print_body(read_stdin_bytes());
  if (!body) return std::unexpected(body.error());
  return label_job_text(*body);
}

}  // namespace zelk::tool
