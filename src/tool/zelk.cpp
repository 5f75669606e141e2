// Entry point of the `zelk` tool: dispatches to the registered subcommands.
#include <cstdio>
#include <iostream>
#include <map>
#include <string>
#include <system_error>

#include "tool/command.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace zelk::tool {
namespace {

// Built on the first call, because the static initialisers that register commands run in an
// unspecified order across files. The map also sorts the help text by name.
std::map<std::string, Command>& registry() {
  static std::map<std::string, Command> commands;
  return commands;
}

void print_help(std::FILE* out) {
  std::fputs("Usage: zelk <command> [arguments]\n\nCommands:\n", out);
  for (const auto& [name, command] : registry())
    std::fprintf(out, "  %-34s %s\n", (name + (*command.usage ? " " : "") + command.usage).c_str(), command.summary);
  std::fputs("\nzelk --help shows this text; zelk --version prints the version.\n", out);
}

}  // namespace

bool register_command(const Command& command) {
  // emplace leaves an earlier command of the same name in place.
  registry().emplace(command.name, command);
  return true;
}

std::string read_stdin_bytes() {
#ifdef _WIN32
  // Text mode would turn \r\n into \n and take Ctrl-Z as the end of input.
  _setmode(_fileno(stdin), _O_BINARY);
#endif
  std::string bytes;
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, stdin)) > 0) bytes.append(buf, n);
  return bytes;
}

bool write_stdout_bytes(std::string_view bytes) {
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size();
  // fflush comes first so that it runs even after a short write; buffered data may fail only at
  // this point.
  return std::fflush(stdout) == 0 && written;
}

std::string stdout_write_error(int error) {
  return "Cannot write standard output" + (error != 0 ? ": " + std::generic_category().message(error) : std::string());
}

void print_error(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
}

}  // namespace zelk::tool

int main(int argc, char** argv) {
  using namespace zelk::tool;
  if (argc < 2) {
    print_help(stderr);
    return 2;
  }
  std::string name = argv[1];
  // Goes through the registry like the plain command, whereas help is answered here.
  if (name == "--version") name = "version";
  if (name == "--help" || name == "-h" || name == "help") {
    print_help(stdout);
    return 0;
  }
  const auto found = registry().find(name);
  if (found == registry().end()) {
    print_error("zelk: unknown command '" + name + "' (see zelk --help)");
    return 2;
  }
  // For zelk version x the arguments are {"x"}; with argc 2 both pointers are equal and the list
  // is empty.
  return found->second.run(std::vector<std::string>(argv + 2, argv + argc));
}
