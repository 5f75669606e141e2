/*
 * Decides where a requested window goes and how large it is, from the arguments alone. The route
 * is settled by the first rule that matches: blank address, unparsable address, blob, admitted
 * page, request with a body, then scheme.
 */
#include "desktop/shell/popup_rules.h"

#include <algorithm>

#include "desktop/config/capability.h"
#include "desktop/web/url.h"

namespace zelk {
namespace {

bool same_origin(const Url& a, const Url& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

// A blank pop-up is the opener's document in all but content: it may open where the opener's
// page may.
bool is_blank(std::string_view url) { return url.empty() || url == "about:blank"; }

}  // namespace

PopupRoute route_popup(const AppConfig& config, std::string_view window_label, std::string_view opener_url,
                       std::string_view target_url, bool carries_body) {
  const bool opener_admitted = page_admitted(config, window_label, opener_url);
  if (is_blank(target_url)) return opener_admitted ? PopupRoute::program_window : PopupRoute::nothing;
  const auto target = parse_url(target_url);
  if (!target) return PopupRoute::nothing;
  if (target->scheme == "blob") {
    // blob:ORIGIN/ID belongs to ORIGIN; only a page of that origin can have made it.
    const auto inner = parse_url(target->pathname());
    const auto opener = parse_url(opener_url);
    // Both addresses must parse and agree in scheme, host and port; an opener that does not parse
    // therefore owns no blob.
    const bool own = inner && opener && same_origin(*inner, *opener);
    return own && opener_admitted ? PopupRoute::program_window : PopupRoute::nothing;
  }
  if (page_admitted(config, window_label, target->href())) return PopupRoute::program_window;
  // Checked after admission, so a form post to an admitted page still opens with its body.
  if (carries_body) return PopupRoute::nothing;
  if (target->scheme == "http" || target->scheme == "https") return PopupRoute::system_browser;
  if (target->scheme == "mailto" || target->scheme == "tel") return PopupRoute::system_handler;
  return PopupRoute::nothing;
}

PopupSize popup_size(std::optional<long> width, std::optional<long> height, long screen_width, long screen_height) {
  const auto fit = [](std::optional<long> asked, long fallback, long screen) {
    long size = asked.value_or(fallback);
    if (screen > 0) size = std::min(size, screen);
    // The minimum is applied last and wins over a tiny screen: asking 2000 on a 1366 screen gives
    // 1366, but 500 on an 80 screen gives 100.
    return std::max(size, MIN_POPUP_SIZE);
  };
  return {fit(width, DEFAULT_POPUP_WIDTH, screen_width), fit(height, DEFAULT_POPUP_HEIGHT, screen_height)};
}

}  // namespace zelk
