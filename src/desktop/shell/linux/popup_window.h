// A pop-up window (WebKitGTK): the top-level window around a web view that a page of the program
// opened (window.open, a link or form with a target). The view was made related to its opener, so
// it shares the opener's web process, web data, script bridge and page check, and keeps the opener
// relation (window.opener, postMessage both ways). Deciding whether a pop-up opens at all is the
// shell's (desktop/shell/popup_rules.h); this is only the window.
//
// Main thread only.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>

namespace zelk {

class PopupWindow {
 public:
  // view: a new web view made with webkit_web_view_new_with_related_view (floating; the window
  // takes it). icon: the program's window icon, or nullptr. closed: runs once when the window is
  // gone (its page closed it, the user did, or the object was destroyed), and may destroy this
  // object.
  // The window shows itself when the page is ready to be shown, at the size the page asked for
  // (window.open's width and height) within the screen's work area, else 800 x 600; its title is
  // its page's.
  PopupWindow(WebKitWebView* view, GdkPixbuf* icon, std::function<void()> closed);
  ~PopupWindow();
  PopupWindow(const PopupWindow&) = delete;
  PopupWindow& operator=(const PopupWindow&) = delete;

  WebKitWebView* view() const { return view_; }
  GtkWindow* window() const { return GTK_WINDOW(window_); }

 private:
  static void on_ready_to_show(WebKitWebView*, gpointer self);
  static void on_title(GObject*, GParamSpec*, gpointer self);
  static void on_close(WebKitWebView*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);

  GtkWidget* window_;
  WebKitWebView* view_;
  std::function<void()> closed_;
};

}  // namespace zelk
