// The web context a window's web view runs in (WebKitGTK).
#pragma once

#include <webkit2/webkit2.h>

#include "desktop/config/app_config.h"

namespace zelk {

// A new web context (the caller owns the reference) for the window's settings:
// - web processes run in the sandbox;
// - cookies, local storage and the other website data persist across runs in the user's data
//   folder, <XDG data home>/<identifier> (or the window's dataDirectory), with the cache in
//   <XDG cache home>/<identifier>; an incognito window keeps them in memory only;
// - the window's proxy, when it has one;
// - the application's own pages under zelk://localhost/ (the start page at /index.html).
WebKitWebContext* make_web_context(const AppConfig& config, const WindowConfig& window);

}  // namespace zelk
