#include "desktop/shell/linux/popup_window.h"

#include <optional>
#include <string>

#include "desktop/shell/popup_rules.h"

namespace zelk {
namespace {

// The work area (the screen less panels) of the monitor the pop-up will most likely appear on;
// 0 x 0 when unknown.
GdkRectangle work_area(GtkWidget* window) {
  GdkRectangle area{};
  GdkDisplay* display = gtk_widget_get_display(window);
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (monitor != nullptr) gdk_monitor_get_workarea(monitor, &area);
  return area;
}

}  // namespace

PopupWindow::PopupWindow(WebKitWebView* view, GdkPixbuf* icon, std::function<void()> closed)
    : window_(gtk_window_new(GTK_WINDOW_TOPLEVEL)), view_(view), closed_(std::move(closed)) {
  if (icon != nullptr) gtk_window_set_icon(GTK_WINDOW(window_), icon);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(view_, "ready-to-show", G_CALLBACK(on_ready_to_show), this);
  g_signal_connect(view_, "notify::title", G_CALLBACK(on_title), this);
  g_signal_connect(view_, "close", G_CALLBACK(on_close), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
}

PopupWindow::~PopupWindow() {
  if (window_ == nullptr) return;
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(window_, this);
  gtk_widget_destroy(window_);
}

void PopupWindow::on_ready_to_show(WebKitWebView* view, gpointer self) {
  auto* popup = static_cast<PopupWindow*>(self);
  // A size the page did not give is 0 here.
  GdkRectangle asked{};
  webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(view), &asked);
  const auto given = [](int size) { return size > 0 ? std::optional<long>(size) : std::nullopt; };
  const GdkRectangle area = work_area(popup->window_);
  const PopupSize size = popup_size(given(asked.width), given(asked.height), area.width, area.height);
  gtk_window_set_default_size(GTK_WINDOW(popup->window_), static_cast<gint>(size.width), static_cast<gint>(size.height));
  gtk_widget_show_all(popup->window_);
}

void PopupWindow::on_title(GObject*, GParamSpec*, gpointer self) {
  auto* popup = static_cast<PopupWindow*>(self);
  // A page without a title is named by its address, as browsers do.
  const gchar* title = webkit_web_view_get_title(popup->view_);
  const gchar* uri = webkit_web_view_get_uri(popup->view_);
  const std::string shown = title != nullptr && *title != '\0' ? title : uri != nullptr ? uri : "";
  gtk_window_set_title(GTK_WINDOW(popup->window_), shown.c_str());
}

void PopupWindow::on_close(WebKitWebView*, gpointer self) {
  gtk_widget_destroy(static_cast<PopupWindow*>(self)->window_);
}

void PopupWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* popup = static_cast<PopupWindow*>(self);
  popup->window_ = nullptr;
  g_signal_handlers_disconnect_by_data(popup->view_, popup);
  // The view goes with its window; closed may destroy this object.
  const auto closed = std::move(popup->closed_);
  closed();
}

}  // namespace zelk
