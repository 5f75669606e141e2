// CUPS' job states, printer states and reason keywords in the agent's words, as a table: a wrong
// word shows here at once, not after a job has gone round a real spooler.
#include "printing/linux/cups_status_words.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelk {
namespace {

TEST(CupsStatusWords, JobStates) {
  const std::pair<int, std::string> cases[] = {
      {3, "queued"},   {4, "held"},     {5, "printing"}, {6, "held"},  {7, "canceled"},
      {8, "failed"},   {9, "done"},     {0, "queued"},   {10, "queued"}, {-1, "queued"},
  };
  for (const auto& [state, word] : cases) EXPECT_EQ(cups_job_state_word(state), word) << state;
}

TEST(CupsStatusWords, PrinterStates) {
  struct Case {
    int state;
    std::vector<std::string> reasons;
    std::string word;
  } cases[] = {
      {3, {}, "ready"},
      {4, {}, "printing"},
      {5, {}, "stopped"},
      {5, {"paused"}, "stopped"},
      {3, {"offline"}, "offline"},
      {4, {"paper-out", "offline"}, "offline"},
      {0, {}, "ready"},
  };
  for (const auto& c : cases) EXPECT_EQ(cups_printer_state_word(c.state, c.reasons), c.word) << c.state;
}

TEST(CupsStatusWords, ReasonKeywords) {
  const std::pair<std::string, std::string> cases[] = {
      {"media-empty-error", "paper-out"},
      {"media-needed-warning", "paper-out"},
      {"media-jam", "paper-jam"},
      {"cover-open-report", "cover-open"},
      {"door-open", "cover-open"},
      {"interlock-open-error", "cover-open"},
      {"marker-supply-empty-warning", "ribbon-out"},
      {"toner-empty-error", "ribbon-out"},
      {"offline-report", "offline"},
      {"shutdown", "offline"},
      {"paused", "paused"},
      {"printer-stopped", "paused"},
      {"none", ""},
      // No word of ours: the keyword as CUPS wrote it, severity and all.
      {"media-low-warning", "media-low-warning"},
      {"com.example-vendor-thing", "com.example-vendor-thing"},
      {"error", "error"},
  };
  for (const auto& [keyword, word] : cases) EXPECT_EQ(cups_reason_word(keyword), word) << keyword;
}

}  // namespace
}  // namespace zelk
