// POST /preview: the picture of what a label print body would print, as a PNG file. It takes the
// same body as POST /print and gives the same error replies, but never touches the spooler or
// the stored printer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "label_agent/server/http_message.h"

namespace zelk {

// The reply header naming the commands left out of the picture ("DENSITY, SPEED"), sent only
// when there are any; pages may read it (it is exposed to cross-origin callers).
inline constexpr std::string_view SKIPPED_COMMANDS_HEADER = "X-Zelk-Skipped-Commands";

// The reply header naming the texts that the printer prints one character per byte in its code
// page instead of as written (TEXT with bytes outside ASCII), sent only when there are any, so a
// page can offer setup.nonAsciiText "image". Its value is a JSON array of the texts as sent,
// in ASCII: ["Caf\u00e9"].
inline constexpr std::string_view CODE_PAGE_TEXTS_HEADER = "X-Zelk-Code-Page-Texts";

// The commands left out of a picture, as one header value: "DENSITY, SPEED".
std::string skipped_commands_text(const std::vector<std::string>& skipped);

// Texts as a JSON array of strings in ASCII (other characters as \u escapes).
std::string code_page_texts_header_value(const std::vector<std::string>& texts);

// The texts as a line for people: "Café", "Пельмени".
std::string code_page_texts_line(const std::vector<std::string>& texts);

void preview_labels_endpoint(AgentRequest& request, const std::vector<HttpHeader>& cors);

}  // namespace zelk
