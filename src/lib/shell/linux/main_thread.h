// Handing work to the main (GTK) thread.
#pragma once

#include <glib.h>

#include <functional>

namespace zelk {

// Runs fn on the main thread: at once when called there, else from the main loop. Any thread.
inline void on_main_thread(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace zelk
