// Where a new window that a page asks for goes: window.open, a link or form with a target, from
// any window of the program. Both shells decide every such request through route_popup, and size
// the window they open through popup_size.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "desktop/config/app_config.h"

namespace zelk {

enum class PopupRoute {
  program_window,  // a window of the program, with the opener's web data, bridge and page check
  system_browser,  // the user's default web browser
  system_handler,  // the system's handler of the address's scheme (mail, telephone)
  nothing,         // opens nothing
};

// At most this many pop-up windows are open at once; a further request opens nothing. A POS opens
// one or two (an invoice, a report); the cap stops a page that loops over window.open on user
// gestures from filling the counter with windows.
inline constexpr std::size_t MAX_POPUP_WINDOWS = 8;

// A pop-up's content size when the page gives none.
inline constexpr long DEFAULT_POPUP_WIDTH = 800;
inline constexpr long DEFAULT_POPUP_HEIGHT = 600;
// The smallest content size a page can ask for; browsers keep pop-ups at least this big too.
inline constexpr long MIN_POPUP_SIZE = 100;

// Decides a request for a new window at target_url from the page at opener_url in the window
// labelled window_label.
// - An address the capability admits for that window (the own pages, the POS and development
//   addresses) opens in a program window.
// - about:blank (or an empty address) and a blob: address inherit the opener's origin: they open
//   in a program window when the opener's page is admitted and, for blob:, the blob belongs to the
//   opener's own origin; else nothing. A POS writes an invoice into a blank pop-up, or opens a
//   generated document as a blob, and prints it from there.
// - Any other http: or https: address goes to the system browser; mailto: and tel: to their
//   system handlers.
// - Every other scheme (file:, data:, javascript:, custom schemes) and an address that does not
//   parse opens nothing.
// - A request that carries a body (a form sent with method=post) opens nothing where it would go to
//   the system: a system program is handed an address only, so the form's fields would be lost and
//   the address loaded without them, as a GET. In a program window it keeps its body.
PopupRoute route_popup(const AppConfig& config, std::string_view window_label, std::string_view opener_url,
                       std::string_view target_url, bool carries_body = false);

struct PopupSize {
  long width = DEFAULT_POPUP_WIDTH;
  long height = DEFAULT_POPUP_HEIGHT;
};

// The content size of a pop-up: the page's width and height where given (each on its own), else
// the default; at least MIN_POPUP_SIZE and at most the screen's work area in each direction.
// A work area of 0 or less is unknown and does not limit.
PopupSize popup_size(std::optional<long> width, std::optional<long> height, long screen_width, long screen_height);

}  // namespace zelk
