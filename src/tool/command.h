// The `zelk` command-line tool: each subcommand lives in its own file and registers itself.
#pragma once

#include <expected>
#include <string>
#include <vector>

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
std::string read_stdin_bytes();
void write_stdout_bytes(const std::string& bytes);
// The label job for the print body on standard input: decoded and turned into the job text as
// the label agent's print endpoint does, or the error text the agent would reply with.
std::expected<std::string, std::string> read_stdin_label_job();

// A line on standard error.
void print_error(const std::string& text);

}  // namespace zelk::tool
