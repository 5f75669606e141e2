#include "desktop/startup.h"

#include <cstdio>
#include <string>

#include "label_agent/listener.h"
#include "label_agent/setting/printer_setting.h"
#include "desktop/config/app_config.h"
#include "desktop/commands/native_commands.h"
#include "desktop/pages/offline_page.h"
#include "desktop/config/pos_url.h"
#include "desktop/shell/shell.h"
#include "desktop/pages/start_page.h"
#include "support/log.h"
#include "support/process.h"
#include "support/thread.h"

namespace zelk {
namespace {

constexpr std::size_t CONFIG_THREAD_STACK_BYTES = 8 * 1024 * 1024;

}  // namespace

void run() {
  start_log("zelk-desktop");
  SharedPrinterName printer(load_label_printer_setting());
  log_info("POS address " + address_for_log(resolve_pos_url()) + ", label printer '" + printer.read() + "'");

  // Without the agent the window and the native commands still work; nothing is reported.
  (void)start_detached_thread([printer = std::move(printer)]() mutable {
    set_current_thread_name("zelk-label-agent");
    run_label_agent(std::move(printer));
  });

  CommandHandler handler = native_command_handler();
  StartHook start_hook = [](ShellApp& app) { open_pos_in_main_window(app, resolve_pos_url()); };
  // The main window shows the offline page while the POS cannot be reached; the page comes back
  // to the POS by itself.
  LoadFailedHook load_failed = [](ShellApp& app, const std::string& label, const std::string& url,
                                  const std::string& reason) {
    log_warning("window " + label + ": " + address_for_log(url) + " did not load: " + reason);
    show_offline_page(app, label, url, reason, resolve_pos_url());
  };

  AppConfig config;
  if (auto built = run_on_thread_with_stack(CONFIG_THREAD_STACK_BYTES, [&config] { config = build_app_config(); });
      !built) {
    exit_with_fatal_message("unable to create thread with 8MiB stack: " + built.error());
  }

  auto shell = build_shell(config, std::move(handler), std::move(start_hook), std::move(load_failed));
  if (!shell) exit_with_fatal_message(std::string(SHELL_START_FAILED) + ": " + shell.error());
  exit_now((*shell)->run());
}

}  // namespace zelk
