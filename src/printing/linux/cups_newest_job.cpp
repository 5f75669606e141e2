/*
 * Asks the CUPS server for a printer's whole job list over a short-lived connection and reduces it
 * to the highest id.
 */
#include "printing/linux/cups_newest_job.h"

#include <cups/cups.h>

#include <algorithm>

namespace zelk {

std::optional<SpoolerJobId> cups_newest_job(const std::string& printer) {
  constexpr int CONNECT_MS = 10000;
  cupsSetServer(nullptr);  // the server named by the environment now, not one this thread kept
  http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, CONNECT_MS, nullptr);
  if (http == nullptr) return std::nullopt;
  httpSetTimeout(http, CONNECT_MS / 1000.0, nullptr, nullptr);
  cups_job_t* jobs = nullptr;
  const int count = cupsGetJobs2(http, &jobs, printer.c_str(), 0, CUPS_WHICHJOBS_ALL);
  httpClose(http);
  // A negative count is a failed request, kept apart from 0, an empty list, which falls through
  // and gives 0.
  if (count < 0) return std::nullopt;
  SpoolerJobId newest = 0;
  for (int i = 0; i < count; ++i) newest = std::max(newest, static_cast<SpoolerJobId>(std::max(jobs[i].id, 0)));
  cupsFreeJobs(count, jobs);
  return newest;
}

}  // namespace zelk
