// Handing work to the main (GTK) thread.
#pragma once

#include <glib.h>

#include <functional>

namespace zelk {

// Queues fn to run on the main thread, from its event loop. Any thread. (Always queued, never run
// at once: g_main_context_invoke would run fn on the calling thread whenever the main loop is not
// running, and WebKit and GTK objects must only be touched from the main thread.)
inline void on_main_thread(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace zelk
