// Decoding a label print body at the agent's size limit (2,000,000 bytes, about 10,000 rows) and
// composing its TSPL; nlohmann::json parsing the same bytes into its document tree, and simdjson
// parsing them into its DOM, are the yardsticks for the decoder (run them side by side, in one run:
// the decoder should be at least 3 times nlohmann's speed and 0.3 times simdjson's). Previewing the same body (POST /preview: decode, compose the rows
// of the first 100 strips and draw them, count the rest, write the PNG) is measured against
// composing it.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include <cstdlib>
#include <string>

#include "label_agent/labels/label_job.h"
#include "label_agent/preview/label_job_preview.h"
#include "label_agent/preview/png_writer.h"
#include "label_agent/preview/tspl_preview.h"
#include "label_agent/routes/reply.h"
#include "label_agent/labels/tspl.h"

namespace {

// The largest body the agent accepts.
constexpr std::size_t BODY_BYTES = zelk::MAX_BODY_BYTES;

// Rows as a POS page sends them: varied names with escapes and non-ASCII text, every member
// given, and a member the agent does not know; white space pads the body to exactly the limit.
const std::string& print_body() {
  static const std::string body = [] {
    std::string out = R"({"shop":"Zelk Mart \u2013 Thimphu","setup":{"pageWmm":118,"pageHmm":25,"labelWmm":38,)"
                      R"("cols":3,"gapHmm":2,"showShop":true,"showName":true,"showPrice":true,"showBarcode":true,)"
                      R"("showCode":true},"rows":[)";
    const std::string tail = "]}";
    for (int i = 0;; ++i) {
      const std::string n = std::to_string(100000 + i);
      std::string row = R"({"name":"Organic Tea \"Highland\" 500g \u00e9dition no. )" + n +
                        R"(","barcode":"P-)" + n + R"(-77","rate":)" + std::to_string(12 + i % 900) + "." +
                        std::to_string(10 + i % 90) + R"(,"qty":)" + std::to_string(1 + i % 3) +
                        R"(,"shopName":"","meta":{"sku":")" + n + R"(","tags":["grocery","tea",1,2.5,null]}})";
      if (i > 0) row.insert(row.begin(), ',');
      if (out.size() + row.size() + tail.size() > BODY_BYTES) break;
      out += row;
    }
    out += tail;
    out.append(BODY_BYTES - out.size(), ' ');
    return out;
  }();
  return body;
}

void require_decoded(const zelk::PrintBody* body, benchmark::State& state) {
  if (!body) state.SkipWithError("the benchmark body does not decode");
}

void BM_DecodePrintBody(benchmark::State& state) {
  const std::string& bytes = print_body();
  std::size_t rows = 0;
  for (auto _ : state) {
    auto body = zelk::decode_print_body(bytes);
    require_decoded(body ? &*body : nullptr, state);
    rows = body && body->rows ? body->rows->size() : 0;
    benchmark::DoNotOptimize(body);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_DecodePrintBody)->Unit(benchmark::kMillisecond);

void BM_NlohmannParse(benchmark::State& state) {
  const std::string& bytes = print_body();
  for (auto _ : state) {
    auto document = nlohmann::json::parse(bytes);
    benchmark::DoNotOptimize(document);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);

// simdjson's DOM parser over the same bytes (copied once, outside the loop, into the padded
// buffer it reads from): validates everything, as the decoder does, and builds its tape.
void BM_SimdjsonParse(benchmark::State& state) {
  const simdjson::padded_string bytes(print_body());
  simdjson::dom::parser parser;
  for (auto _ : state) {
    auto document = parser.parse(bytes);
    if (document.error()) state.SkipWithError("simdjson refuses the benchmark body");
    benchmark::DoNotOptimize(document);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_SimdjsonParse)->Unit(benchmark::kMillisecond);

void BM_ComposeTspl(benchmark::State& state) {
  const auto body = zelk::decode_print_body(print_body());
  require_decoded(body ? &*body : nullptr, state);
  if (!body) return;
  std::size_t out_bytes = 0;
  for (auto _ : state) {
    auto text = zelk::label_job_text(*body);
    out_bytes = text ? text->size() : 0;
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out_bytes));
  state.counters["tspl_bytes"] = static_cast<double>(out_bytes);
}
BENCHMARK(BM_ComposeTspl)->Unit(benchmark::kMillisecond);

// The whole of the agent's CPU work for one print request: decode, then the job text.
void BM_DecodeAndCompose(benchmark::State& state) {
  const std::string& bytes = print_body();
  for (auto _ : state) {
    auto body = zelk::decode_print_body(bytes);
    require_decoded(body ? &*body : nullptr, state);
    if (!body) break;
    auto text = zelk::label_job_text(*body);
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_DecodeAndCompose)->Unit(benchmark::kMillisecond);

// The whole of the agent's CPU work for one preview request.
void BM_PreviewBody(benchmark::State& state) {
  const std::string& bytes = print_body();
  std::size_t png_bytes = 0;
  std::uint64_t strips = 0;
  for (auto _ : state) {
    auto body = zelk::decode_print_body(bytes);
    require_decoded(body ? &*body : nullptr, state);
    if (!body) break;
    const auto preview = zelk::render_label_job_preview(*body);
    const auto png = zelk::encode_preview_png(preview.image);
    png_bytes = png ? png->size() : 0;
    strips = preview.strips;
    benchmark::DoNotOptimize(png);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
  state.counters["png_bytes"] = static_cast<double>(png_bytes);
  state.counters["strips"] = static_cast<double>(strips);
}
BENCHMARK(BM_PreviewBody)->Unit(benchmark::kMillisecond);

// The preview's own steps on the composed job: drawing (reading every command, drawing 100 strips)
// and writing the PNG.
void BM_RenderTspl(benchmark::State& state) {
  const auto text = zelk::label_job_text(*zelk::decode_print_body(print_body()));
  for (auto _ : state) {
    auto preview = zelk::render_tspl_preview(*text);
    benchmark::DoNotOptimize(preview);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text->size()));
}
BENCHMARK(BM_RenderTspl)->Unit(benchmark::kMillisecond);

void BM_EncodePng(benchmark::State& state) {
  const auto preview = zelk::render_tspl_preview(*zelk::label_job_text(*zelk::decode_print_body(print_body())));
  for (auto _ : state) {
    auto png = zelk::encode_preview_png(preview.image);
    benchmark::DoNotOptimize(png);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * preview.image.pixels.size()));
}
BENCHMARK(BM_EncodePng)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
