// The label agent's request bodies: a label print job and a printer choice, decoded from the
// page's JSON with the exact error texts the page is shown.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelk {

// One product, printed as one or more labels. Members in declared order (the array form).
struct LabelRow {
  std::string name;
  std::string barcode;  // Code 128 content and the code line under it; may be empty
  double rate = 0;      // price
  std::optional<std::uint32_t> qty{};     // labels for this row; missing means 1
  std::optional<std::string> shopName{};   // replaces the job's shop name when present and not empty
};

// How a shop, name or price line holding a character outside printable ASCII is sent: as its
// UTF-8 bytes in a resident-font TEXT command (which the printer shows one character per byte of
// its code page), or drawn by the system's text stack and sent as a BITMAP picture.
enum class NonAsciiText : std::uint8_t { utf8, image };

// Label sheet setup; a missing member takes its default when the labels are composed.
struct LabelSetupJson {
  std::optional<double> pageWmm{};   // strip width, mm (118)
  std::optional<double> pageHmm{};   // strip height, mm (25)
  std::optional<double> labelWmm{};  // one label's width, mm (38)
  std::optional<std::uint32_t> cols{};  // labels across a strip (3; 0 counts as 1)
  std::optional<double> gapHmm{};    // gap between labels of a strip, mm (2)
  std::optional<bool> showShop{};    // each line is shown unless given as false
  std::optional<bool> showName{};
  std::optional<bool> showPrice{};
  std::optional<bool> showBarcode{};
  std::optional<bool> showCode{};
  std::optional<NonAsciiText> nonAsciiText{};  // "utf8" (utf8) or "image"; arrays may leave it out
};

// One label print job: ready TSPL from the page, or rows to compose.
struct PrintBody {
  std::optional<std::string> tspl{};
  std::optional<std::string> shop{};
  std::optional<std::vector<LabelRow>> rows{};
  std::optional<LabelSetupJson> setup{};
};

// A label printer choice.
struct SetPrinterBody {
  std::string name;
};

// The setup of a job without one: three 38 mm labels with 2 mm gaps across a 118 mm strip,
// 25 mm high, every line shown, texts as UTF-8.
inline constexpr LabelSetupJson DEFAULT_LABEL_SETUP{
    .pageWmm = 118.0, .pageHmm = 25.0, .labelWmm = 38.0, .cols = 3u, .gapHmm = 2.0,
    .showShop = true, .showName = true, .showPrice = true, .showBarcode = true, .showCode = true,
    .nonAsciiText = NonAsciiText::utf8};

// Decode a request body. The bytes must hold exactly one JSON object or array (the array form
// lists every member in declared order, null for an absent one); null counts as missing for
// optional members; unknown members are skipped. A failure gives the description and place,
// e.g. "missing field `rate` at line 1 column 35". Both keep no state; any thread.
std::expected<PrintBody, std::string> decode_print_body(std::string_view bytes);
std::expected<SetPrinterBody, std::string> decode_set_printer_body(std::string_view bytes);

}  // namespace zelk
