// TSPL label composer: turns label rows into the command text of a thermal label printer at
// 8 dots per millimetre. One printed page is one strip of `cols` labels side by side; each strip
// is a complete SIZE ... PRINT block. Every command ends in CR LF; job texts go in as UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "label_agent/labels/label_job.h"
#include "label_agent/labels/text_picture.h"

namespace zelk {

inline constexpr int DOTS_PER_MM = 8;                  // 203 dpi
inline constexpr std::uint32_t MAX_COPIES_PER_ROW = 48;  // most labels made from one row
inline constexpr std::size_t MAX_TEXT_CHARS = 48;       // longest text in a command, in characters
inline constexpr std::int32_t LEFT_MARGIN_DOTS = 16;    // x of the first label's text
inline constexpr std::int32_t TOP_MARGIN_DOTS = 8;      // y of a label's first line

// The most labels one job may make. A label printer runs about 100 mm a second, some 12 labels a
// second on 25 mm strips of three: 100,000 labels are over two hours of printing and well over
// a dozen rolls, more than a shop's whole stock relabelled in one go. Past it a body is a mistake
// or an attack (a 2 MB body can ask for 4 million labels), and is refused before anything is made.
inline constexpr std::uint64_t MAX_JOB_LABELS = 100'000;
// The most bytes one job may hold. At the label limit a job is about 35 MB with 48-character
// names of three bytes a character, and about 100 MB with every text 48 characters of four bytes;
// only strip sizes written with hundreds of digits take it further. 128 MiB is what a 4 GB counter
// computer, most of it taken by the system and the POS browser, can let the spooler keep of one
// job (the agent and the tools never hold it whole).
inline constexpr std::uint64_t MAX_JOB_BYTES = 128ull << 20;

// The TSPL text for the rows (in order, each giving qty labels: missing or 0 gives 1, more than
// 48 gives 48) on the setup's strips. No rows give the empty text. Sizes are not range-checked:
// positions outside the page are written all the same, and positions beyond the 32-bit range
// stop at its ends. Cannot fail; keeps no state; any thread.
// The text is sized before it is written, so it takes one allocation of its exact size.
std::string compose_tspl(std::string_view shop, const std::vector<LabelRow>& rows, const LabelSetupJson& setup);

// The pictures a job's setup asks for, cut at the label's right edge: one set per job, so that each
// distinct text is drawn once however often it is printed; nullptr in "utf8" mode.
std::unique_ptr<TextPictures> text_pictures_for(const LabelSetupJson& setup);

// The same text, handed to `write` in order in pieces of about 64 KiB (the last may be shorter),
// so that a caller can pass a job on as it is made without holding it whole.
void compose_tspl_in_pieces(std::string_view shop, std::span<const LabelRow> rows, const LabelSetupJson& setup,
                            const std::function<void(std::string_view)>& write);
// The same with the job's pictures made beforehand (text_pictures_for), for a caller that composes
// one job in several calls.
void compose_tspl_in_pieces(std::string_view shop, std::span<const LabelRow> rows, const LabelSetupJson& setup,
                            TextPictures* pictures, const std::function<void(std::string_view)>& write);

// A text made safe between the double quotes of a TSPL argument: control characters become
// spaces (a line break would start a new command), backslashes are doubled, double quotes
// become apostrophes, and the result is cut to 48 characters (Unicode scalar values) without
// leaving a lone backslash at the end, which would escape the closing quote.
std::string clean_tspl_text(std::string_view text);

// Labels a row makes: its qty, where missing and 0 give 1 and more than 48 give 48.
std::uint32_t label_copies(const LabelRow& row);
// Labels side by side on one strip: cols, where missing gives 3 and 0 gives 1.
std::uint32_t labels_per_strip(const LabelSetupJson& setup);
// The shop text and setup a body's rows are composed with: "Shop" and DEFAULT_LABEL_SETUP when
// the body gives none.
std::string_view label_job_shop(const PrintBody& body);
const LabelSetupJson& label_job_setup(const PrintBody& body);

// What a print job would send, worked out without making it.
struct LabelJobSize {
  std::uint64_t labels = 0;  // composed from rows; 0 for the page's own TSPL, which is not read
  std::uint64_t bytes = 0;
};

// The size of the job a body gives, or why there is none to send: "Need tspl or rows", or
// "Label job too large: N labels, at most 100000" (or "... N bytes, at most M"). The labels are
// counted from the rows, and only a job within the label limit has its bytes counted, so this
// costs little whatever the body asks for. In "image" mode the bytes are known only once each
// distinct text is drawn: a caller that goes on to write or preview the job checks it with
// check_label_job instead, which keeps the pictures.
std::expected<LabelJobSize, std::string> label_job_size(const PrintBody& body);

// A print body whose job is within the job limits, with what its job is made from.
struct CheckedLabelJob {
  PrintBody body;
  LabelJobSize size;
  // In "image" mode, the pictures of the rows' texts, drawn while the job was sized; nullptr
  // otherwise. Writing and previewing the job use these, so each distinct text is drawn once.
  std::unique_ptr<TextPictures> pictures;
};

// The body's job checked and sized as label_job_size does (the same error texts).
std::expected<CheckedLabelJob, std::string> check_label_job(PrintBody body);

// The same check for a job that is only previewed, which shows at most a hundred strips: in
// "image" mode the pictures are not drawn to tell the job's size when a bound shows it within the
// limit (every line as the longer of its TEXT command and the widest picture a line can hold);
// `pictures` is then an empty set that the preview fills with the pictures it shows, and
// size.bytes is that bound. A job past the bound is sized from its drawn pictures, as for print.
std::expected<CheckedLabelJob, std::string> check_label_job_to_preview(PrintBody body);

// The bytes a print job sends: the page's tspl unchanged when it holds anything other than white
// space, else the TSPL composed from the rows with the job's pictures, handed to `write` in order
// in pieces of about 64 KiB as they are made.
void write_label_job(const CheckedLabelJob& job, const std::function<void(std::string_view)>& write);

// The same bytes as one text, after label_job_size's checks (its error otherwise).
std::expected<std::string, std::string> label_job_text(const PrintBody& body);

// The same bytes in pieces, after label_job_size's checks (nothing is written for an error).
std::expected<void, std::string> write_label_job_text(const PrintBody& body,
                                                      const std::function<void(std::string_view)>& write);

}  // namespace zelk
