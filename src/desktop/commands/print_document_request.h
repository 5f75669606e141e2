// print_document: the window command that prints the calling view's document silently (no
// dialog) to a printer of the spooler. This is its platform-neutral half: the arguments a page
// may pass, checked strictly, and the reply. Each shell prints with its own engine.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zelk {

inline constexpr std::string_view PRINT_DOCUMENT = "print_document";

// Bounds of the arguments. A paper side under 10 mm holds no line of text, and over 1 m no printer
// of a shop takes it; margins are kept within 100 mm and must leave room on the paper.
inline constexpr std::uint64_t PRINT_COPIES_MAX = 99;
inline constexpr double PAPER_SIDE_MIN_MM = 10;
inline constexpr double PAPER_SIDE_MAX_MM = 1000;
inline constexpr double PAGE_MARGIN_MAX_MM = 100;

// A paper: one of the named sizes, or a custom one (name empty). Sides in millimetres, portrait.
struct PaperSize {
  std::string name;  // "A4", "A5", "Letter", or empty for a custom size
  double width_mm = 0;
  double height_mm = 0;
};

struct PageMargins {
  double top_mm = 0;
  double right_mm = 0;
  double bottom_mm = 0;
  double left_mm = 0;
};

// What a page asked for. Unset members leave the engine's default: the system's default printer,
// the printer's paper, the engine's margins.
struct PrintDocumentRequest {
  std::optional<std::string> printer;
  std::uint32_t copies = 1;
  std::optional<PaperSize> paper;
  std::optional<PageMargins> margins;
  bool landscape = false;
  bool background = false;
};

// Decodes the argument object: every member optional (null counts as absent), none unknown or
// repeated. The first fault rejects the call with
// "Command print_document, argument `KEY`: REASON" (REASON ends with the reader's place), or
// "Command print_document: REASON" when the arguments are no JSON object at all.
std::expected<PrintDocumentRequest, std::string> decode_print_document(std::string_view args_json);

// The reply once the spooler holds the job: {"job":N,"printer":"NAME"}, job null when the engine
// does not tell it.
std::string print_document_reply(std::optional<std::uint32_t> job, std::string_view printer);

// The error texts of the command.
std::string printer_not_found_text(std::string_view printer);  // "Printer not found: NAME"
inline constexpr std::string_view NO_DEFAULT_PRINTER_TEXT =
    "Command print_document: no printer was named and the system has no default printer";
inline constexpr std::string_view ALREADY_PRINTING_TEXT =
    "Command print_document: this window is still printing its previous document";
// "Command print_document: the printing failed: REASON"
std::string print_failed_text(std::string_view reason);

}  // namespace zelk
