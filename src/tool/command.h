// The `zelk` command-line tool: each subcommand lives in its own file and registers itself.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "label_agent/labels/label_job.h"
#include "label_agent/labels/tspl.h"

namespace zelk::tool {

struct Command {
  const char* name;     // the word after `zelk`
  const char* usage;    // the arguments, for the help text
  const char* summary;  // one line
  int (*run)(const std::vector<std::string>& args);  // args after the subcommand; gives the exit status
};

// Adds a subcommand; call it from a static initialiser in the subcommand's file.
bool register_command(const Command& command);

// Standard input as bytes (binary mode on Windows), and standard output written byte for byte.
// write_stdout_bytes gives false when the bytes could not all be written and flushed.
std::string read_stdin_bytes();
bool write_stdout_bytes(std::string_view bytes);
// The error text for a failed write to standard output; error: the C library's errno of the
// failure, or 0 when unknown.
std::string stdout_write_error(int error);
// The print body on standard input, decoded and checked as the label agent's print endpoint does
// (check_label_job: nothing is written yet; to_preview: as its preview endpoint does,
// check_label_job_to_preview), or the error text the agent would reply with.
std::expected<CheckedLabelJob, std::string> read_stdin_label_job(bool to_preview = false);
// The same job written to standard output as it is made, never held whole; the error text when
// the body is refused (nothing written then) or standard output fails.
std::expected<void, std::string> write_stdin_label_job_to_stdout();

// A line on standard error.
void print_error(const std::string& text);

}  // namespace zelk::tool
