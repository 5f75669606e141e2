/*
 * Derives a pop-up's settings by copying the opener's and overwriting what belongs to the new
 * window alone, such as position, size limits and buttons. It then measures the room on the
 * opener's monitor in logical pixels, and popup_size settles the content size from that room and
 * the page's wishes. A setting that is not overwritten here, such as always_on_top, is inherited.
 */
#include "desktop/shell/windows/popup_window.h"

#include <optional>

#include "desktop/shell/popup_rules.h"

namespace zelk {
namespace {

// The window features' width and height in logical pixels, each where the page gave it.
std::pair<std::optional<long>, std::optional<long>> asked_size(ICoreWebView2WindowFeatures* features) {
  BOOL has_size = FALSE;
  UINT32 width = 0;
  UINT32 height = 0;
  if (features == nullptr || FAILED(features->get_HasSize(&has_size)) || !has_size) return {};
  std::optional<long> out_width, out_height;
  // Zero counts as not given, and each dimension stands alone: width 400 with height 0 gives 400
  // and nullopt.
  if (SUCCEEDED(features->get_Width(&width)) && width > 0) out_width = static_cast<long>(width);
  if (SUCCEEDED(features->get_Height(&height)) && height > 0) out_height = static_cast<long>(height);
  return {out_width, out_height};
}

}  // namespace

WindowConfig popup_window_config(const WindowConfig& opener_settings, HWND opener,
                                 ICoreWebView2WindowFeatures* features) {
  WindowConfig settings = opener_settings;
  settings.create = true;
  settings.url.clear();  // the engine loads the pop-up's address into the web view it is given
  // WebViewWindow ignores center when both x and y are set, so the opener's position has to go.
  settings.x.reset();
  settings.y.reset();
  settings.center = true;
  settings.min_width.reset();
  settings.min_height.reset();
  settings.max_width.reset();
  settings.max_height.reset();
  settings.resizable = settings.maximizable = settings.minimizable = settings.closable = true;
  settings.maximized = settings.fullscreen = false;
  settings.visible = settings.focus = settings.focusable = settings.decorations = true;
  settings.skip_taskbar = false;

  // The content may take the work area less the frame, in logical pixels.
  const UINT dpi = GetDpiForWindow(opener) != 0 ? GetDpiForWindow(opener) : USER_DEFAULT_SCREEN_DPI;
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  // Both stay 0 when the monitor cannot be read, and popup_size receives them so.
  long screen_width = 0;
  long screen_height = 0;
  if (GetMonitorInfoW(MonitorFromWindow(opener, MONITOR_DEFAULTTONEAREST), &monitor)) {
    RECT frame{0, 0, 0, 0};
    // Growing an empty rectangle leaves the thickness of borders and title bar alone.
    AdjustWindowRectExForDpi(&frame, WS_OVERLAPPEDWINDOW, FALSE, settings.always_on_top ? WS_EX_TOPMOST : 0, dpi);
    const RECT& area = monitor.rcWork;
    // At 144 dpi, a work area 1920 pixels wide with a 16 pixel frame gives 1904 * 96 / 144,
    // rounded to 1269.
    screen_width = MulDiv(area.right - area.left - (frame.right - frame.left), USER_DEFAULT_SCREEN_DPI, static_cast<int>(dpi));
    screen_height = MulDiv(area.bottom - area.top - (frame.bottom - frame.top), USER_DEFAULT_SCREEN_DPI, static_cast<int>(dpi));
  }
  const auto [width, height] = asked_size(features);
  const PopupSize size = popup_size(width, height, screen_width, screen_height);
  settings.width = static_cast<double>(size.width);
  settings.height = static_cast<double>(size.height);
  return settings;
}

}  // namespace zelk
