// Process-wide settings.
#pragma once

#include <string>

namespace zelk {

// Raises the soft limit on open files to the hard limit, so that hundreds of idle connections to
// the label agent do not starve new ones. Does nothing where there is no such limit.
void raise_open_file_limit();

// Flushes standard error and ends the process at once with the status, running no static
// destructors and no exit handlers (other threads may still be running).
[[noreturn]] void exit_now(int status);

// Reports a fatal start-up failure and ends the process at once with status 1. The message goes
// to standard error as one line. A Windows program without a console usually has no standard
// error that anyone reads: there the message goes to standard error only when that is a file or
// a pipe, and otherwise to a message box, so that the person who started the program sees it.
[[noreturn]] void exit_with_fatal_message(const std::string& message);

}  // namespace zelk
