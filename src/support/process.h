// Process-wide settings.
#pragma once

namespace zelk {

// Raises the soft limit on open files to the hard limit, so that hundreds of idle connections to
// the label agent do not starve new ones. Does nothing where there is no such limit.
void raise_open_file_limit();

// Flushes standard error and ends the process at once with the status, running no static
// destructors and no exit handlers (other threads may still be running).
[[noreturn]] void exit_now(int status);

}  // namespace zelk
