#include "zelk_tool_run.h"

#include <cstdlib>
#include <filesystem>

#include "support/files.h"
#include "test_support.h"

#ifndef _WIN32
#include <sys/wait.h>
#endif

namespace zelk {
namespace {

std::string quoted(const std::filesystem::path& path) {
  std::filesystem::path native = path;
  std::string out = "\"";
  out += native.make_preferred().string();
  out += '"';
  return out;
}

}  // namespace

ToolRun run_zelk_tool(const std::vector<std::string>& args, const std::string& input) {
  TempFolder folder("zelk-tool");
  const auto in = folder.path() / "stdin";
  const auto out = folder.path() / "stdout";
  const auto err = folder.path() / "stderr";
  replace_file_contents(in, input);
  std::string command = quoted(ZELK_TOOL_PATH);
  for (const auto& arg : args) command += " \"" + arg + "\"";
  command += " < " + quoted(in) + " > " + quoted(out) + " 2> " + quoted(err);
#ifdef _WIN32
  // cmd.exe strips the outer quotes of a command line that starts with one.
  command.insert(command.begin(), '"');
  command += '"';
#endif
  ToolRun run;
  int result = std::system(command.c_str());
#ifdef _WIN32
  // -1 is the C runtime failing to start the command interpreter at all, and 9009 the command
  // interpreter failing to start the tool ("Can't recognize … as an internal or external
  // command"); both are seen under Wine while other tests start processes at the same moment. The
  // tool, whose own statuses are 0 to 2, never ran, so it is run again.
  const auto never_ran = [](int status) { return status == -1 || status == 9009; };
  for (int attempt = 1; never_ran(result) && attempt < 3; ++attempt) result = std::system(command.c_str());
#endif
#ifdef _WIN32
  run.status = result;
#else
  run.status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
#endif
  run.output = read_whole_file(out).value_or("");
  run.error_output = read_whole_file(err).value_or("");
#ifdef _WIN32
  // Standard error is a text stream there: lines end in CR LF.
  for (std::size_t at; (at = run.error_output.find("\r\n")) != std::string::npos;) run.error_output.erase(at, 1);
#endif
  return run;
}

}  // namespace zelk
