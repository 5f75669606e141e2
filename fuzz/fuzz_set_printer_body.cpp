// Printer-choice bodies: decoding never misbehaves, a failure always has a well-formed text,
// and a decoded name is valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_checks.h"
#include "label_agent/labels/label_job.h"
#include "support/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zelk;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto body = decode_set_printer_body(bytes);
  if (!body) {
    fuzz::check_error_text(bytes, body.error());
    return 0;
  }
  fuzz::require(is_valid_utf8(body->name), "decoded name is UTF-8");
  return 0;
}
