#include "label_agent/labels/label_job.h"

#include <limits>

#include "json/reader.h"

namespace zelk {
namespace {

using json::Field;
using json::Reader;
using json::Status;
using json::store;

constexpr std::uint64_t U32_MAX = std::numeric_limits<std::uint32_t>::max();
// The shortest row in object form: {"name":"","barcode":"","rate":0}.
constexpr std::size_t MIN_OBJECT_ROW_BYTES = 34;

Status read_label_row(Reader& in, LabelRow& row) {
  static constexpr Field FIELDS[] = {{"name"}, {"barcode"}, {"rate"}, {"qty", false}, {"shopName", false}};
  return in.record("struct LabelRow", FIELDS, [&](std::size_t field) -> Status {
    switch (field) {
      case 0: return in.string(row.name);
      case 1: return in.string(row.barcode);
      case 2: return store(in.f64(), row.rate);
      case 3: return store(in.unsigned_integer(U32_MAX, "u32"), row.qty);
      default: return in.string(row.shopName.emplace());
    }
  });
}

// "utf8" or "image"; another text is an invalid value, another kind an invalid type.
Status read_non_ascii_text(Reader& in, std::optional<NonAsciiText>& into) {
  auto text = in.string();
  if (!text) return std::unexpected(std::move(text.error()));
  if (*text == "utf8") into = NonAsciiText::utf8;
  else if (*text == "image") into = NonAsciiText::image;
  else return std::unexpected(json::Error::custom("invalid value: " + json::found_string_text(*text) + R"(, expected "utf8" or "image")"));
  return {};
}

Status read_label_setup(Reader& in, LabelSetupJson& setup) {
  static constexpr Field FIELDS[] = {{"pageWmm", false},  {"pageHmm", false},  {"labelWmm", false}, {"cols", false},
                                     {"gapHmm", false},   {"showShop", false}, {"showName", false}, {"showPrice", false},
                                     {"showBarcode", false}, {"showCode", false}, {"nonAsciiText", false, true}};
  return in.record("struct LabelSetupJson", FIELDS, [&](std::size_t field) -> Status {
    switch (field) {
      case 0: return store(in.f64(), setup.pageWmm);
      case 1: return store(in.f64(), setup.pageHmm);
      case 2: return store(in.f64(), setup.labelWmm);
      case 3: return store(in.unsigned_integer(U32_MAX, "u32"), setup.cols);
      case 4: return store(in.f64(), setup.gapHmm);
      case 5: return store(in.boolean(), setup.showShop);
      case 6: return store(in.boolean(), setup.showName);
      case 7: return store(in.boolean(), setup.showPrice);
      case 8: return store(in.boolean(), setup.showBarcode);
      case 9: return store(in.boolean(), setup.showCode);
      default: return read_non_ascii_text(in, setup.nonAsciiText);
    }
  });
}

Status read_print_body(Reader& in, PrintBody& body, std::size_t body_bytes) {
  static constexpr Field FIELDS[] = {{"tspl", false}, {"shop", false}, {"rows", false}, {"setup", false}};
  return in.record("struct PrintBody", FIELDS, [&](std::size_t field) -> Status {
    switch (field) {
      case 0: return in.string(body.tspl.emplace());
      case 1: return in.string(body.shop.emplace());
      case 2: {
        auto& rows = body.rows.emplace();
        // One allocation instead of a dozen growing copies of every row so far: a row written as an
        // object takes at least MIN_OBJECT_ROW_BYTES, so no more than this many such rows can
        // come in the body. Only the part the rows fill is ever touched; rows in array form may go past it.
        rows.reserve(body_bytes / MIN_OBJECT_ROW_BYTES);
        return in.sequence([&] { return read_label_row(in, rows.emplace_back()); });
      }
      default: return read_label_setup(in, body.setup.emplace());
    }
  });
}

// Decodes one whole body: the record, then nothing but white space.
template <class Body, class ReadFn>
std::expected<Body, std::string> decode_body(std::string_view bytes, ReadFn read) {
  Reader in(bytes);
  Body body;
  Status done = read(in, body);
  if (done) done = in.finish();
  if (!done) return std::unexpected(done.error().text());
  return body;
}

}  // namespace

std::expected<PrintBody, std::string> decode_print_body(std::string_view bytes) {
  return decode_body<PrintBody>(
      bytes, [&bytes](Reader& in, PrintBody& body) { return read_print_body(in, body, bytes.size()); });
}

std::expected<SetPrinterBody, std::string> decode_set_printer_body(std::string_view bytes) {
  return decode_body<SetPrinterBody>(bytes, [](Reader& in, SetPrinterBody& body) -> Status {
    static constexpr Field FIELDS[] = {{"name"}};
    return in.record("struct SetPrinterBody", FIELDS, [&](std::size_t) { return store(in.string(), body.name); });
  });
}

}  // namespace zelk
