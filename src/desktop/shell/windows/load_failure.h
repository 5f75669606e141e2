// Which failed main-frame navigations count as a failed page load, and the short reason told to
// the load-failed hook.
#pragma once

#include <WebView2.h>

#include <optional>
#include <string>

namespace zelk {

// The reason for a navigation that WebView2 reported as unsuccessful, or nullopt when it is no
// load failure: the navigation was cancelled (by the shell, or replaced by another), or an answer
// came from the server (http_status is not 0, or the server asked for credentials).
std::optional<std::string> load_failure_reason(COREWEBVIEW2_WEB_ERROR_STATUS status, int http_status);

}  // namespace zelk
