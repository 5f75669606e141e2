/*
 * Picks the POS address: the environment override when set and valid Unicode, else the built-in
 * default.
 */
#include "desktop/config/pos_url.h"

#include "build_settings.h"
#include "support/environment.h"

namespace zelk {

std::string resolve_pos_url() {
  EnvText value = read_env_text(POS_URL_OVERRIDE_VARIABLE);
  if (value.set && value.valid_unicode) return std::move(value.utf8);
  return std::string(DEFAULT_POS_URL);
}

}  // namespace zelk
