// The application's own origin on WebView2 (http://zelk.localhost/): every request to it is
// answered from the program's embedded files, so no page at that origin ever comes from the
// network.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zelk {

// Requests the shell answers itself, as a WebResourceRequested filter: every address on the own
// origin (APP_PAGE_SCHEME and APP_PAGE_HOST of desktop/config/capability.h).
std::wstring own_pages_filter();

struct OwnPageResponse {
  int status = 200;
  std::string reason;   // "OK" or "Not Found"
  std::string headers;  // header lines separated by CR LF
  std::string_view body;
};

// The answer for a request to url, or nullopt when url is not on the own origin (then the web
// view handles it). The embedded own pages are served under their paths (embedded_page); any
// other path gets a short 404. csp: the configured content security policy, sent with the page when set.
std::optional<OwnPageResponse> own_page_response(std::string_view url, const std::optional<std::string>& csp);

}  // namespace zelk
