/*
 * Sends the main window to the offline page after a failed load of the POS. The failed address is
 * parsed and compared with the POS address, then its host and the reason are escaped into the
 * page's query.
 */
#include "desktop/pages/offline_page.h"

#include "desktop/config/app_config.h"

namespace zelk {
namespace {

void append_query_value(std::string& out, std::string_view text) {
  constexpr char HEX[] = "0123456789ABCDEF";
  // The cast to unsigned matters: where char is signed, a byte above 0x7F would be negative and
  // index outside HEX. A colon, 0x3A, becomes "%3A".
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
                       byte == '-' || byte == '.' || byte == '_' || byte == '~';
    if (plain) {
      out += c;
    } else {
      out += '%';
      out += HEX[byte >> 4];
      out += HEX[byte & 0x0F];
    }
  }
}

// Two absent ports compare equal, but an absent port never equals a given one.
bool same_origin(const Url& a, const Url& b) { return a.scheme == b.scheme && a.host == b.host && a.port == b.port; }

}  // namespace

std::string offline_page_url(const Url& failed, std::string_view reason) {
  std::string host = failed.host.value_or("");
  if (failed.port) host += ":" + std::to_string(*failed.port);
  std::string out(OFFLINE_PAGE_URL);
  out += "?host=";
  append_query_value(out, host);
  out += "&reason=";
  append_query_value(out, reason);
  return out;
}

void show_offline_page(ShellApp& app, std::string_view label, std::string_view failed_url, std::string_view reason,
                       std::string_view pos_url) {
  if (label != MAIN_WINDOW_LABEL) return;
  ShellWindow* main = app.window(label);
  if (main == nullptr) return;
  const auto pos = parse_url(pos_url);
  const auto failed = parse_url(failed_url);
  if (!pos || !failed || !same_origin(*pos, *failed)) return;
  (void)main->navigate(offline_page_url(*failed, reason));
}

}  // namespace zelk
