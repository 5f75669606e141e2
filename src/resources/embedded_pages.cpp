// The application's own pages by path, for the shells that serve the application's own origin.
#include "resources/embedded_files.h"

namespace zelk {

std::optional<EmbeddedPage> embedded_page(std::string_view path) {
  constexpr std::string_view HTML = "text/html";
  if (path == "/" || path == "/index.html") return EmbeddedPage{embedded_start_page(), HTML};
  if (path == "/offline.html") return EmbeddedPage{embedded_offline_page(), HTML};
  return std::nullopt;
}

}  // namespace zelk
