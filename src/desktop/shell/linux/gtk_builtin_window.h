// The window queries of the built-in window commands for one GTK window and its web view.
//
// Main thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "desktop/shell/command_bridge.h"

namespace zelk {

class GtkBuiltinWindow final : public BuiltinWindow {
 public:
  GtkBuiltinWindow(GtkWindow* window, WebKitWebView* view) : window_(window), view_(view) {}

  WebKitWebView* view() const { return view_; }

  std::string title() override;
  std::pair<long, long> inner_size() override;
  std::pair<long, long> outer_position() override;
  bool is_maximized() override;
  bool is_focused() override;
  bool is_visible() override;
  double scale_factor() override;
  void toggle_maximize() override;
  void print_document(const PrintDocumentRequest& request, PrintDone done) override;

 private:
  GtkWindow* window_;
  WebKitWebView* view_;
};

}  // namespace zelk
