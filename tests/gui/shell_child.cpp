/*
 * Starts the test program again as a child process and, in that child, runs the shell on one URL
 * until the page invokes "done". The parent side spawns its own executable with the flag, URL and
 * home folder, then blocks until the child has ended. The child side sets its folders, narrows the
 * configuration to that URL and enters the event loop. The two share only the arguments, the
 * environment and the exit status.
 */
#include "gui/shell_child.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <glib.h>

#include "desktop/config/app_config.h"
#include "desktop/shell/shell.h"
#include "desktop/web/url.h"
#include "support/process.h"

extern char** environ;

namespace zelk {

int run_shell_child(int argc, char** argv) {
  if (argc != 4) return 2;
  const std::string url = argv[2];
  // The folders go into the environment before the shell is built, because GLib remembers its user
  // folders from the first time it is asked.
  const std::filesystem::path home = argv[3];
  ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);

  AppConfig config = build_app_config();
  const auto parsed = parse_url(url);
  if (!parsed) return 2;
  config.windows.at(0).url = parsed->href();
  Capability& capability = config.capabilities.at(0);
  capability.remote = {UrlPattern::parse(parsed->scheme + "://" + parsed->host.value_or("") +
                                         (parsed->port ? ":" + std::to_string(*parsed->port) : "") + "/*")
                           .value()};
  capability.command_permissions = {CommandPermission{"test:done", {"done"}, std::nullopt}};

  // The command handler is made before the app exists, so it captures this pointer by reference
  // and the last callback fills it in. The timer takes its address for the same reason and checks
  // it for null.
  ShellApp* running = nullptr;
  auto shell = build_shell(
      config,
      [&running](CommandCall& call) {
        if (call.name != "done") return false;
        call.resolve("null");
        running->exit(0);
        return true;
      },
      [&running](ShellApp& app) { running = &app; });
  if (!shell) {
    std::fprintf(stderr, "%s\n", shell.error().c_str());
    return 3;
  }
  // Should the page never call "done", the child still ends.
  g_timeout_add_seconds(
      60,
      [](gpointer app) -> gboolean {
        if (ShellApp* running = *static_cast<ShellApp**>(app)) running->exit(124);
        return G_SOURCE_REMOVE;
      },
      &running);
  exit_now((*shell)->run());
}

int run_shell_child_process(const std::string& url, const std::filesystem::path& home) {
  char self[4096];
  // readlink writes no terminator, so one byte of the buffer is held back for it.
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return -1;
  self[length] = '\0';
  std::string flag = SHELL_CHILD_FLAG, target = url, folder = home.string();
  char* args[] = {self, flag.data(), target.data(), folder.data(), nullptr};
  pid_t pid;
  if (::posix_spawn(&pid, self, nullptr, nullptr, args, environ) != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  // A child killed by a signal has no exit status and gives -1, the same as one that never
  // started.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace zelk
