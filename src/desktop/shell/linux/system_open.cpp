/*
 * Starts the desktop's default handler for an address through GIO and reports a failure to the log
 * and to standard error, since the caller gets no result back.
 */
#include "desktop/shell/linux/system_open.h"

#include <gdk/gdk.h>
#include <gio/gio.h>

#include <cstdio>

#include "support/log.h"

namespace zelk {

void open_in_system(const std::string& url) {
  // The display's launch context lets the desktop show that a program is starting.
  GdkDisplay* display = gdk_display_get_default();
  // Without a default display the context stays null, which GIO accepts: the handler is then
  // launched without display details.
  GAppLaunchContext* context =
      display != nullptr ? G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display)) : nullptr;
  GError* error = nullptr;
  log_info("handed to the system: " + address_for_log(url));
  if (!g_app_info_launch_default_for_uri(url.c_str(), context, &error)) {
    log_warning("the system could not open " + address_for_log(url) + ": " + (error != nullptr ? error->message : "unknown error"));
    const std::string line = "Zelk desktop could not open " + url + " with the system: " +
                             (error != nullptr ? error->message : "unknown error") + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    g_clear_error(&error);
  }
  // The display hands out a new reference, so it is released here whether or not the launch
  // worked.
  if (context != nullptr) g_object_unref(context);
}

}  // namespace zelk
