// The settings of a pop-up window: what it takes from the window that opened it, and its size
// from the page's window features within the opener's monitor.
//
// UI thread only.
#pragma once

#include <windows.h>

#include <WebView2.h>

#include "desktop/config/app_config.h"

namespace zelk {

// A pop-up opened from the window opener (with settings opener_settings), asked for with
// features (may be null). It keeps the opener's label, under which its pages are checked, and
// its web view settings; it is a plain closable window, centred on the opener's monitor, sized
// from the features (else the default size) so that its frame fits that monitor's work area.
WindowConfig popup_window_config(const WindowConfig& opener_settings, HWND opener,
                                 ICoreWebView2WindowFeatures* features);

}  // namespace zelk
