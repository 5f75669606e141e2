// Runs the real `zelk` tool with given standard input, for the tests of its subcommands.
#pragma once

#include <string>
#include <vector>

namespace zelk {

struct ToolRun {
  int status = -1;           // exit status
  std::string output;        // what it wrote to standard output
  std::string error_output;  // what it wrote to standard error
};

// Runs `zelk ARGS...` with the bytes on standard input; files go to a private folder.
ToolRun run_zelk_tool(const std::vector<std::string>& args, const std::string& input);

}  // namespace zelk
