// The newest job CUPS holds for a printer, to learn the id of a job that a library submitted for
// us (GTK's print job does not tell it): the newest id after the job was submitted, when it is
// higher than the newest before.
#pragma once

#include <optional>
#include <string>

#include "printing/spooler.h"

namespace zelk {

// The highest job id the server has for the printer, counting every job of every user in any state
// (0 when it has none), or nullopt when the server cannot be asked. Opens and closes its own
// connection; blocks up to 10 seconds on a server that does not answer. Any thread.
std::optional<SpoolerJobId> cups_newest_job(const std::string& printer);

}  // namespace zelk
