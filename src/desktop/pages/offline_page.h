// Where the main window goes when it cannot load the POS: the offline page, one of the
// application's own pages (ui/offline.html). The page retries by itself and sends the window back
// to the POS address once the POS answers.
#pragma once

#include <string>
#include <string_view>

#include "desktop/config/capability.h"
#include "desktop/shell/shell.h"
#include "desktop/web/url.h"

namespace zelk {

// The offline page's address for a failed load: OFFLINE_PAGE_URL (an own page, so on the
// platform's own origin) with the query
// "host=<host[:port] of failed>&reason=<reason>", both percent-encoded (everything but ASCII
// letters, digits and "-._~"). The page shows them as text.
std::string offline_page_url(const Url& failed, std::string_view reason);

// The load-failed hook. When the window labelled "main" failed to load an address of the same
// origin (scheme, host and port) as the POS address in force (pos_url, as resolve_pos_url gives
// it), sends that window to the offline page. A failure in another window or on another origin,
// and a pos_url that does not parse, are left to the web view (which shows its own error).
void show_offline_page(ShellApp& app, std::string_view label, std::string_view failed_url, std::string_view reason,
                       std::string_view pos_url);

}  // namespace zelk
