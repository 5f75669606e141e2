/*
 * Reads window state from GTK at each call and keeps no copy, so answers follow the live window;
 * printing goes on to print_view_document.
 */
#include "desktop/shell/linux/gtk_builtin_window.h"

#include "desktop/shell/linux/document_print.h"

namespace zelk {

std::string GtkBuiltinWindow::title() {
  // Null when no title was set, and a std::string must not be built from null.
  const gchar* title = gtk_window_get_title(window_);
  return title ? title : "";
}

std::pair<long, long> GtkBuiltinWindow::inner_size() {
  // The web view's area in logical pixels: 800 wide at scale_factor 2 covers 1600 device pixels.
  return {gtk_widget_get_allocated_width(GTK_WIDGET(view_)), gtk_widget_get_allocated_height(GTK_WIDGET(view_))};
}

std::pair<long, long> GtkBuiltinWindow::outer_position() {
  gint x = 0, y = 0;
  gtk_window_get_position(window_, &x, &y);
  return {x, y};
}

bool GtkBuiltinWindow::is_maximized() { return gtk_window_is_maximized(window_); }
bool GtkBuiltinWindow::is_focused() { return gtk_window_is_active(window_); }
bool GtkBuiltinWindow::is_visible() { return gtk_widget_get_visible(GTK_WIDGET(window_)); }
double GtkBuiltinWindow::scale_factor() { return gtk_widget_get_scale_factor(GTK_WIDGET(window_)); }

void GtkBuiltinWindow::toggle_maximize() {
  // The window manager carries out the change later, so is_maximized may still give the old state
  // right after.
  if (gtk_window_is_maximized(window_)) {
    gtk_window_unmaximize(window_);
  } else {
    gtk_window_maximize(window_);
  }
}

void GtkBuiltinWindow::print_document(const PrintDocumentRequest& request, PrintDone done) {
  print_view_document(view_, request, std::move(done));
}

}  // namespace zelk
