// Label names as pictures: composing the worked example with non-ASCII names (shop and name lines
// in Latin with accents, Cyrillic and Japanese) per label, in "utf8" mode (the bytes as sent) and
// in "image" mode (each distinct text drawn once by the system's text stack, then BITMAP rows).
// bench/compose_memory.sh measures `zelk compose` on the largest body in "image" mode.
#include <benchmark/benchmark.h>

#include <vector>

#include "label_agent/labels/label_job.h"
#include "label_agent/labels/text_bitmap.h"
#include "label_agent/labels/tspl.h"

namespace {

// arg: 0 "utf8", 1 "image". One job of three rows of two labels each: six labels.
void BM_WorkedExampleNonAscii(benchmark::State& state) {
  const std::vector<zelk::LabelRow> rows = {
      {.name = "Crème brûlée 200g", .barcode = "P-77", .rate = 120, .qty = 2, .shopName = {}},
      {.name = "Пельмени домашние", .barcode = "P-78", .rate = 5.5, .qty = 2, .shopName = {}},
      {.name = "寿司セット", .barcode = "P-79", .rate = 9, .qty = 2, .shopName = {}}};
  zelk::LabelSetupJson setup = zelk::DEFAULT_LABEL_SETUP;
  setup.nonAsciiText = state.range(0) == 1 ? zelk::NonAsciiText::image : zelk::NonAsciiText::utf8;
  std::size_t bytes = 0;
  const std::uint64_t drawn_before = zelk::TextLineDrawer::lines_drawn();
  for (auto _ : state) {
    const std::string job = zelk::compose_tspl("Café Zürich", rows, setup);
    bytes = job.size();
    benchmark::DoNotOptimize(job.data());
  }
  state.counters["labels"] = 6;
  state.counters["per_label"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["job_bytes"] = static_cast<double>(bytes);
  // 4 in "image" mode: the shop and three names, each drawn once however many labels show it.
  state.counters["drawn_per_job"] =
      static_cast<double>(zelk::TextLineDrawer::lines_drawn() - drawn_before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_WorkedExampleNonAscii)->ArgName("image")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The same job as the agent and `zelk print` make it: checked (sized, its pictures drawn), then
// written in pieces with those pictures.
void BM_WorkedExampleNonAsciiChecked(benchmark::State& state) {
  const zelk::PrintBody body{
      .shop = "Café Zürich",
      .rows = std::vector<zelk::LabelRow>{
          {.name = "Crème brûlée 200g", .barcode = "P-77", .rate = 120, .qty = 2, .shopName = {}},
          {.name = "Пельмени домашние", .barcode = "P-78", .rate = 5.5, .qty = 2, .shopName = {}},
          {.name = "寿司セット", .barcode = "P-79", .rate = 9, .qty = 2, .shopName = {}}},
      .setup = zelk::LabelSetupJson{.nonAsciiText = state.range(0) == 1 ? zelk::NonAsciiText::image
                                                                        : zelk::NonAsciiText::utf8}};
  std::size_t bytes = 0;
  const std::uint64_t drawn_before = zelk::TextLineDrawer::lines_drawn();
  for (auto _ : state) {
    const auto job = zelk::check_label_job(body);
    if (!job) {
      state.SkipWithError(job.error().c_str());
      break;
    }
    bytes = 0;
    zelk::write_label_job(*job, [&bytes](std::string_view piece) {
      bytes += piece.size();
      benchmark::DoNotOptimize(piece.data());
    });
  }
  state.counters["per_label"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["job_bytes"] = static_cast<double>(bytes);
  state.counters["drawn_per_job"] =
      static_cast<double>(zelk::TextLineDrawer::lines_drawn() - drawn_before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_WorkedExampleNonAsciiChecked)->ArgName("image")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
