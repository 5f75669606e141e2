// Label jobs from the smallest that a page sends (the worked example: one row, two labels) to the
// largest the agent takes (100,000 labels with 48-character names of three bytes a character,
// about 40 MB of TSPL): composed as one text and in pieces (as the agent and `zelk compose` send
// them), and previewed as the agent does (only the rows of the strips drawn are composed) and by
// reading the whole job text. Then the bodies that ask for too much: the 2 MB body of 4,363,440
// labels (refused by its size) and 2 MB of page TSPL in huge letters (the preview's dot budget).
// Each case reports its time and the process's peak resident memory while it ran (Linux: the peak
// is reset before the case).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>

#include "label_agent/labels/label_job.h"
#include "label_agent/preview/label_job_preview.h"
#include "label_agent/preview/png_writer.h"
#include "label_agent/preview/tspl_preview.h"
#include "label_agent/routes/reply.h"
#include "label_agent/labels/tspl.h"

namespace {

const std::string WORKED_EXAMPLE = R"({"shop":"Shop","rows":[{"name":"Tea 500g","barcode":"P-77","rate":120,"qty":2}]})";

// Every label the limit allows, 48 to a row, each row's name 48 Tibetan letters (three bytes each).
const std::string& largest_body() {
  static const std::string body = [] {
    std::string name;
    for (int i = 0; i < 48; ++i) name += "\\u0f40";
    std::string out = R"({"shop":"Zelk Mart","rows":[)";
    for (std::uint64_t labels = 0; labels < zelk::MAX_JOB_LABELS; labels += 48) {
      out += labels == 0 ? "" : ",";
      out += R"({"name":")" + name + R"(","barcode":"890)" + std::to_string(labels) + R"(","rate":12.5,"qty":)" +
             std::to_string(std::min<std::uint64_t>(48, zelk::MAX_JOB_LABELS - labels)) + "}";
    }
    return out + "]}";
  }();
  return body;
}

// 90,905 rows of 48 labels, one label a strip, on strips sized with 309 digits: 1,999,984 bytes.
const std::string& oversized_body() {
  static const std::string body = [] {
    std::string out = R"({"setup":{"pageWmm":1e308,"pageHmm":1e308,"cols":1},"rows":[)";
    for (int i = 0; i < 90'905; ++i) out += i == 0 ? R"(["","",1e308,48,null])" : R"(,["","",1e308,48,null])";
    return out + "]}";
  }();
  return body;
}

// As many lines of eight letters at ten times font 5 on a 300 mm strip as a 2 MB body holds.
const std::string& huge_letters_body() {
  static const std::string body = [] {
    const std::string head = R"({"tspl":"SIZE 300 mm,300 mm\nGAP 0,0\nCLS\n)", tail = R"(PRINT 1\n"})";
    const std::string line = R"(TEXT 0,0,\"5\",0,10,10,\"AAAAAAAA\"\n)";
    std::string out = head;
    while (out.size() + line.size() + tail.size() <= zelk::MAX_BODY_BYTES) out += line;
    return out + tail;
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

const std::string& body_for(int which) {
  switch (which) {
    case 0: return WORKED_EXAMPLE;
    case 1: return largest_body();
    case 2: return oversized_body();
    default: return huge_letters_body();
  }
}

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

// The agent's preview: the picture drawn from the body (for rows, only the strips drawn are
// composed), then the PNG. Reports the PNG's size.
void BM_Preview(benchmark::State& state) {
  run_case(state, [](const zelk::PrintBody& body) {
    const auto png = zelk::encode_preview_png(zelk::render_label_job_preview(body).image);
    benchmark::DoNotOptimize(png);
    return png ? png->size() : 0;
  });
}
BENCHMARK(BM_Preview)->ArgName("body")->Arg(0)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);

// The same picture by composing the whole job text and reading all of it: the yardstick.
void BM_PreviewOfWholeText(benchmark::State& state) {
  run_case(state, [](const zelk::PrintBody& body) {
    const auto text = zelk::label_job_text(body);
    const auto png = zelk::encode_preview_png(zelk::render_tspl_preview(text.value_or("")).image);
    benchmark::DoNotOptimize(png);
    return png ? png->size() : 0;
  });
}
BENCHMARK(BM_PreviewOfWholeText)->ArgName("body")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Decoding a body and working out its job's size: what a refused body costs the agent.
void BM_DecodeAndSize(benchmark::State& state) {
  const std::string& bytes = body_for(static_cast<int>(state.range(0)));
  reset_peak();
  const double before = status_mib("VmRSS");
  bool refused = false;
  for (auto _ : state) {
    const auto body = zelk::decode_print_body(bytes);
    refused = !body || !zelk::label_job_size(*body);
    benchmark::DoNotOptimize(refused);
  }
  report(state, 0, before);
  state.counters["refused"] = refused ? 1 : 0;
}
BENCHMARK(BM_DecodeAndSize)->ArgName("body")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
