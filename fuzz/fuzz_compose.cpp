// The composer on any records, beyond what JSON can carry (NaN, infinities, stray bytes, huge
// counts): it never misbehaves, positions stay in range, and the text is well-formed TSPL.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>

#include "fuzz_checks.h"
#include "label_agent/labels/label_job.h"
#include "label_agent/labels/tspl.h"

namespace {

// The value is drawn before the call and the flag inside it, so both use up input even when the
// result is empty.
template <class T>
std::optional<T> maybe(FuzzedDataProvider& in, T value) {
  return in.ConsumeBool() ? std::optional<T>(value) : std::nullopt;
}

std::optional<double> maybe_double(FuzzedDataProvider& in) { return maybe(in, in.ConsumeFloatingPoint<double>()); }

}  // namespace

// Builds a body straight from the fuzzer's bytes, without the decoder. The tspl member is left
// empty, so the job text has to come from the rows.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zelk;
  FuzzedDataProvider in(data, size);
  PrintBody body;
  body.shop = maybe(in, in.ConsumeRandomLengthString(80));
  if (in.ConsumeBool()) {
    LabelSetupJson s;
    s.pageWmm = maybe_double(in);
    s.pageHmm = maybe_double(in);
    s.labelWmm = maybe_double(in);
    s.cols = maybe(in, in.ConsumeIntegral<std::uint32_t>());
    s.gapHmm = maybe_double(in);
    s.showShop = maybe(in, in.ConsumeBool());
    s.showName = maybe(in, in.ConsumeBool());
    s.showPrice = maybe(in, in.ConsumeBool());
    s.showBarcode = maybe(in, in.ConsumeBool());
    s.showCode = maybe(in, in.ConsumeBool());
    body.setup = s;
  }
  auto& rows = body.rows.emplace();
  const std::size_t count = in.ConsumeIntegralInRange<std::size_t>(0, 16);
  // The count is an upper limit: if the input runs out after three rows of sixteen, the body keeps
  // three.
  for (std::size_t i = 0; i < count && in.remaining_bytes() > 0; ++i) {
    LabelRow row;
    row.name = in.ConsumeRandomLengthString(80);
    row.barcode = in.ConsumeRandomLengthString(80);
    row.rate = in.ConsumeFloatingPoint<double>();
    row.qty = maybe(in, in.ConsumeIntegral<std::uint32_t>());
    row.shopName = maybe(in, in.ConsumeRandomLengthString(80));
    rows.push_back(std::move(row));
  }
  const auto job = label_job_text(body);
  // The list is present but empty when the count was 0 or no input was left for a first row. A
  // shop or setup alone must make no job, and returning here keeps the missing text from being
  // read below.
  if (rows.empty()) {
    fuzz::require(!job, "no rows, no job");
    return 0;
  }
  fuzz::require(job.has_value(), "rows compose");
  fuzz::check_composed(*job);
  return 0;
}
