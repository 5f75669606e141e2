/*
 * Serves the application's own origin from data built into the program: the filter names the
 * requests to intercept, and own_page_response checks each address again before choosing a page or
 * a 404.
 */
#include "desktop/shell/windows/own_pages.h"

#include "desktop/config/capability.h"
#include "resources/embedded_files.h"
#include "desktop/web/url.h"
#include "support/text.h"

namespace zelk {

std::wstring own_pages_filter() {
  return to_wide(std::string(APP_PAGE_SCHEME) + "://" + std::string(APP_PAGE_HOST) + "/*");
}

std::optional<OwnPageResponse> own_page_response(std::string_view url, const std::optional<std::string>& csp) {
  const auto parsed = parse_url(url);
  // A port left in the parsed address makes it another origin, so it gets nullopt just as an
  // unparsable address does.
  if (!parsed || parsed->scheme != APP_PAGE_SCHEME || parsed->host != APP_PAGE_HOST || parsed->port) return std::nullopt;
  OwnPageResponse response;
  if (const auto page = embedded_page(parsed->pathname())) {
    response.reason = "OK";
    response.headers = "Content-Type: " + std::string(page->content_type) + "; charset=utf-8";
    if (csp) response.headers += "\r\nContent-Security-Policy: " + *csp;
    // The body is only a view, so the embedded bytes must outlive the response.
    response.body = page->bytes;
  } else {
    static constexpr std::string_view NOT_FOUND = "Not found";
    response.status = 404;
    response.reason = "Not Found";
    response.headers = "Content-Type: text/plain; charset=utf-8";
    response.body = NOT_FOUND;
  }
  return response;
}

}  // namespace zelk
