// The Windows spooler's job and printer status bits in the words the agent's pages read. Pure
// functions, any thread.
#pragma once

#include <cstdint>

#include "printing/spooler.h"

namespace zelk {

// A job's JOB_INFO_2W Status bits as its state and reasons.
SpoolerJobStatus winspool_job_status(std::uint32_t job_status);

// A printer's PRINTER_INFO_2W Status bits, Attributes and job count as its status.
SpoolerPrinterStatus winspool_printer_status(std::uint32_t printer_status, std::uint32_t attributes,
                                             std::uint32_t jobs);

// The reasons that a printer's Status bits and Attributes give, in our words.
void add_winspool_printer_reasons(std::uint32_t printer_status, std::uint32_t attributes,
                                  std::vector<std::string>& reasons);

}  // namespace zelk
