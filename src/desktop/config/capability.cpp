/*
 * Decides whether a page in a given window may be admitted and whether it may call a command. The
 * page address is parsed and classed as local or remote, then the capabilities are tried in turn
 * until one grants the request. Grants only add up: a capability that does not fit is passed over
 * and cannot veto another. Everything is computed from the configuration passed in, with no state
 * kept between calls.
 */
#include "desktop/config/capability.h"

#include <algorithm>

#include "desktop/web/url.h"

namespace zelk {
namespace {

bool matches_any(const std::vector<UrlPattern>& patterns, const Url& url) {
  return std::any_of(patterns.begin(), patterns.end(), [&](const UrlPattern& p) { return p.matches(url); });
}

bool contains(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// Expects that the capability has already admitted the page; it judges the command alone.
bool allows(const Capability& capability, const Url& page, bool local, std::string_view command,
            std::string_view permission_set) {
  // For a built-in command the listed set settles the matter, and command permissions play no
  // part.
  if (!permission_set.empty()) return contains(capability.permission_sets, permission_set);
  bool named = false;
  for (const auto& permission : capability.command_permissions) {
    if (!contains(permission.commands, command)) continue;
    named = true;
    // A failed pattern match does not end the search, since a later permission may name the same
    // command with other patterns.
    if (local || !permission.remote || matches_any(*permission.remote, page)) return true;
  }
  return !named && local;
}

// Whether any command permission of any capability names the command.
bool named_anywhere(const AppConfig& config, std::string_view command) {
  return std::any_of(config.capabilities.begin(), config.capabilities.end(), [&](const Capability& capability) {
    return std::any_of(capability.command_permissions.begin(), capability.command_permissions.end(),
                       [&](const auto& permission) { return contains(permission.commands, command); });
  });
}

// Scheme, host and absent port must all match, so the same host with an explicit port such as 8080
// counts as remote.
bool is_local(const Url& page) {
  return page.scheme == APP_PAGE_SCHEME && page.host == APP_PAGE_HOST && !page.port;
}

// A local page is never tested against the remote patterns, so a broad pattern cannot admit it.
bool admits_page(const Capability& capability, const Url& page, bool local) {
  return local ? capability.local : matches_any(capability.remote, page);
}

}  // namespace

bool page_admitted(const AppConfig& config, std::string_view window_label, std::string_view page_url) {
  const auto page = parse_url(page_url);
  if (!page) return false;
  const bool local = is_local(*page);
  return std::any_of(config.capabilities.begin(), config.capabilities.end(), [&](const Capability& capability) {
    return contains(capability.windows, window_label) && admits_page(capability, *page, local);
  });
}

std::string command_not_allowed_text(std::string_view command) {
  return "Command " + std::string(command) + " not allowed on this page";
}

std::string command_not_found_text(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

std::expected<void, std::string> check_command_call(const AppConfig& config, std::string_view window_label,
                                                    std::string_view page_url, std::string_view command,
                                                    std::string_view permission_set) {
  const auto page = parse_url(page_url);
  if (page) {
    const bool local = is_local(*page);
    for (const auto& capability : config.capabilities) {
      if (!contains(capability.windows, window_label)) continue;
      // Both tests must pass within one capability; page admission from one and a command grant
      // from another do not combine.
      if (admits_page(capability, *page, local) && allows(capability, *page, local, command, permission_set)) return {};
    }
  }
  // An address that does not parse also ends here, so it is always refused.
  if (permission_set.empty() && !named_anywhere(config, command)) return std::unexpected(command_not_found_text(command));
  return std::unexpected(command_not_allowed_text(command));
}

}  // namespace zelk
