// Label print bodies: decoding never misbehaves, a failure always has a well-formed text, a
// decoded body survives writing and reading again, and its job text is well-formed TSPL.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_checks.h"
#include "label_agent/labels/label_job.h"
#include "label_agent/labels/tspl.h"
#include "support/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zelk;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto body = decode_print_body(bytes);
  if (!body) {
    fuzz::check_error_text(bytes, body.error());
    return 0;
  }
  fuzz::check_round_trip(*body);
  const auto job = label_job_text(*body);
  const bool page_tspl = body->tspl && !trim_white_space(*body->tspl).empty();
  if (page_tspl) {
    fuzz::require(job && *job == *body->tspl, "page TSPL passes unchanged");
  } else if (body->rows && !body->rows->empty()) {
    fuzz::require(job.has_value(), "rows compose");
    fuzz::check_composed(*job);
  } else {
    fuzz::require(!job && job.error() == "Need tspl or rows", "nothing to print is refused");
  }
  return 0;
}
