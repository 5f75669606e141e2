// Composing label jobs, from the smallest that a page sends (the worked example: one row, two
// labels) to the largest the agent accepts (a 2,000,000-byte body of 44,444 rows of 48 labels
// each, about 360 MB of TSPL), as the agent does (the whole job as one text) and as `zelk
// compose` does (in pieces, written out as they come). Each case reports its time and the
// process's peak resident memory while it ran (Linux: the peak is reset before the case).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "label_agent/label_job.h"
#include "label_agent/reply.h"
#include "label_agent/tspl.h"

namespace {

const std::string WORKED_EXAMPLE = R"({"shop":"Shop","rows":[{"name":"Tea 500g","barcode":"P-77","rate":120,"qty":2}]})";

// 44,444 minimal rows with qty 48, padded with white space to exactly the agent's body limit.
const std::string& largest_body() {
  static const std::string body = [] {
    std::string out = R"({"rows":[)";
    for (int i = 0; i < 44'444; ++i) {
      if (i > 0) out += ',';
      out += R"({"name":"A","barcode":"1","rate":1,"qty":48})";
    }
    out += "]}";
    if (out.size() > zelk::MAX_BODY_BYTES) std::abort();  // the rows alone must fit the limit
    out.append(zelk::MAX_BODY_BYTES - out.size(), ' ');
    return out;
  }();
  return body;
}

// Resident memory from /proc/self/status, in MiB ("VmRSS" now, "VmHWM" the peak).
double status_mib(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field + ":")) return std::stod(line.substr(field.size() + 1)) / 1024.0;
  }
  return 0;
}

// Starts the peak anew at the current resident size (Linux 4.0 and later).
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

const std::string& body_for(int which) { return which == 0 ? WORKED_EXAMPLE : largest_body(); }

void report(benchmark::State& state, std::size_t job_bytes, double rss_before) {
  state.counters["job_MB"] = static_cast<double>(job_bytes) / 1e6;
  state.counters["peak_rss_MiB"] = status_mib("VmHWM");
  state.counters["peak_over_start_MiB"] = status_mib("VmHWM") - rss_before;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * job_bytes));
}

// Runs one case: decodes the chosen body once, then times compose(body), which gives the job's
// size in bytes, and reports the size and the memory it took.
template <typename Compose>
void run_case(benchmark::State& state, Compose compose) {
  const auto body = zelk::decode_print_body(body_for(static_cast<int>(state.range(0))));
  if (!body) {
    state.SkipWithError("the body does not decode");
    return;
  }
  reset_peak();
  const double before = status_mib("VmRSS");
  std::size_t bytes = 0;
  for (auto _ : state) bytes = compose(*body);
  report(state, bytes, before);
}

// The agent's way: the job as one text (label_job_text).
void BM_JobAsOneText(benchmark::State& state) {
  run_case(state, [](const zelk::PrintBody& body) {
    auto text = zelk::label_job_text(body);
    benchmark::DoNotOptimize(text);
    return text ? text->size() : 0;
  });
}
BENCHMARK(BM_JobAsOneText)->ArgName("largest")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// zelk compose's way: pieces handed on as they are made (here to a sink that only counts them).
void BM_JobInPieces(benchmark::State& state) {
  run_case(state, [](const zelk::PrintBody& body) {
    std::size_t bytes = 0;
    const auto written = zelk::write_label_job_text(body, [&bytes](std::string_view piece) {
      bytes += piece.size();
      benchmark::DoNotOptimize(piece.data());
    });
    benchmark::DoNotOptimize(written);
    return bytes;
  });
}
BENCHMARK(BM_JobInPieces)->ArgName("largest")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
