// POST /preview: the picture of what a label print body would print, as a PNG file. It takes the
// same body as POST /print and gives the same error replies, but never touches the spooler or
// the stored printer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "label_agent/http_message.h"

namespace zelk {

// The reply header naming the commands left out of the picture ("DENSITY, SPEED"), sent only
// when there are any; pages may read it (it is exposed to cross-origin callers).
inline constexpr std::string_view SKIPPED_COMMANDS_HEADER = "X-Zelk-Skipped-Commands";

// The commands left out of a picture, as one header value: "DENSITY, SPEED".
std::string skipped_commands_text(const std::vector<std::string>& skipped);

void preview_labels_endpoint(AgentRequest& request, const std::vector<HttpHeader>& cors);

}  // namespace zelk
