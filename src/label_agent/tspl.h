// TSPL label composer: turns label rows into the command text of a thermal label printer at
// 8 dots per millimetre. One printed page is one strip of `cols` labels side by side; each strip
// is a complete SIZE ... PRINT block. Every command ends in CR LF; job texts go in as UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "label_agent/label_job.h"

namespace zelk {

inline constexpr int DOTS_PER_MM = 8;                  // 203 dpi
inline constexpr std::uint32_t MAX_COPIES_PER_ROW = 48;  // most labels made from one row
inline constexpr std::size_t MAX_TEXT_CHARS = 48;       // longest text in a command, in characters
inline constexpr std::int32_t LEFT_MARGIN_DOTS = 16;    // x of the first label's text
inline constexpr std::int32_t TOP_MARGIN_DOTS = 8;      // y of a label's first line

// The TSPL text for the rows (in order, each giving qty labels: missing or 0 gives 1, more than
// 48 gives 48) on the setup's strips. No rows give the empty text. Sizes are not range-checked:
// positions outside the page are written all the same, and positions beyond the 32-bit range
// stop at its ends. Cannot fail; keeps no state; any thread.
// The text is sized before it is written, so it takes one allocation of its exact size.
std::string compose_tspl(std::string_view shop, const std::vector<LabelRow>& rows, const LabelSetupJson& setup);

// The same text, handed to `write` in order in pieces of about 64 KiB (the last may be shorter),
// so that a caller can pass a job on as it is made without holding it whole.
void compose_tspl_in_pieces(std::string_view shop, const std::vector<LabelRow>& rows, const LabelSetupJson& setup,
                            const std::function<void(std::string_view)>& write);

// A text made safe between the double quotes of a TSPL argument: control characters become
// spaces (a line break would start a new command), backslashes are doubled, double quotes
// become apostrophes, and the result is cut to 48 characters (Unicode scalar values) without
// leaving a lone backslash at the end, which would escape the closing quote.
std::string clean_tspl_text(std::string_view text);

// The bytes a print job sends: the page's tspl unchanged when it holds anything other than
// white space; else the TSPL composed from the rows, with shop "Shop" and DEFAULT_LABEL_SETUP
// for a missing shop or setup; else the error "Need tspl or rows".
std::expected<std::string, std::string> label_job_text(const PrintBody& body);

// The same bytes as label_job_text, handed to `write` in pieces as they are made (nothing is
// written for the error).
std::expected<void, std::string> write_label_job_text(const PrintBody& body,
                                                      const std::function<void(std::string_view)>& write);

}  // namespace zelk
