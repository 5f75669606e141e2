// The web views one script bridge serves, and which of them a call came from. WebKitGTK gives a
// pop-up its opener's user content manager, so a window's bridge gets the calls of its pop-ups
// too, and a script message does not say which view sent it. Each document's relay
// (ui/scripts/bridge_relay_webkit.js) sends a random token with its calls and keeps it in the
// bridge's isolated world; a token not seen before is looked up by asking every view for its
// document's token there. A made-up token is held by no view and finds no window.
//
// Main thread only.
#pragma once

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "desktop/shell/linux/gtk_builtin_window.h"

namespace zelk {

class CallingViews {
 public:
  using Found = std::function<void(BuiltinWindow*)>;

  CallingViews() : cancellable_(g_cancellable_new()) {}
  ~CallingViews();
  CallingViews(const CallingViews&) = delete;
  CallingViews& operator=(const CallingViews&) = delete;

  // A view of the bridge, in window; forgotten (with its tokens) when the view is destroyed.
  void add(GtkWindow* window, WebKitWebView* view);

  // found gets the window of the view whose document holds token, or nullptr when no view of the
  // bridge holds it: at once for a token seen before, else once every view has answered.
  void find(const std::string& token, Found found);

 private:
  // A lookup under way: the calls waiting for it, and the views yet to answer.
  struct Lookup {
    std::vector<Found> waiting;
    std::size_t unanswered = 0;
  };

  static void on_view_destroyed(GtkWidget* view, gpointer self);
  static void on_token(GObject* view, GAsyncResult* result, gpointer asked);
  GtkBuiltinWindow* window_of(WebKitWebView* view);
  void answered(const std::string& token);

  std::list<GtkBuiltinWindow> views_;  // a list: the windows' addresses stay put
  std::map<std::string, GtkBuiltinWindow*> tokens_;
  std::map<std::string, Lookup> lookups_;
  // Cancelled when this object goes, so that answers still on their way touch nothing.
  GCancellable* cancellable_;
};

}  // namespace zelk
