/*
 * Holds what the decoder and the composer give against rules worked out from the text itself, so
 * that a wrong result stops the run as a crash would. The error check splits the place off the end
 * of the message and compares it with the body; the TSPL check walks the job one command at a
 * time. The round trip writes a decoded body as JSON, decodes that and compares both records
 * through the overloads of same. Each check reports through require.
 */
#include "fuzz_checks.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "json/writer.h"

namespace zelk::fuzz {
namespace {

// Refuses an empty string, and also signs and blanks, which strtoull in check_error_text would
// accept.
bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Doubles compare by bits, so that -0.0 and 0.0 differ.
bool same(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }
// Two empty values are equal. Without this overload the template below would take optional doubles
// and compare them with ==, by which -0.0 equals 0.0.
bool same(const std::optional<double>& a, const std::optional<double>& b) {
  return a.has_value() == b.has_value() && (!a || same(*a, *b));
}
template <class T>
bool same(const T& a, const T& b) {
  return a == b;
}

bool same(const LabelRow& a, const LabelRow& b) {
  return a.name == b.name && a.barcode == b.barcode && same(a.rate, b.rate) && a.qty == b.qty && a.shopName == b.shopName;
}

bool same(const LabelSetupJson& a, const LabelSetupJson& b) {
  return same(a.pageWmm, b.pageWmm) && same(a.pageHmm, b.pageHmm) && same(a.labelWmm, b.labelWmm) && a.cols == b.cols &&
         same(a.gapHmm, b.gapHmm) && a.showShop == b.showShop && a.showName == b.showName &&
         a.showPrice == b.showPrice && a.showBarcode == b.showBarcode && a.showCode == b.showCode;
}

// The key is written either way, with null for an empty value, so the round trip holds only if the
// decoder reads null as absent.
void write_optional_number(json::JsonWriter& out, std::string_view key, const std::optional<double>& v) {
  out.key(key);
  if (v) out.number(*v); else out.null();
}

void write_optional_bool(json::JsonWriter& out, std::string_view key, const std::optional<bool>& v) {
  out.key(key);
  if (v) out.boolean(*v); else out.null();
}

}  // namespace

// Works in every build, unlike assert, which NDEBUG removes.
void require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "property failed: %s\n", what);
  std::abort();
}

void check_error_text(std::string_view body, const std::string& error) {
  const std::size_t at = error.rfind(" at line ");
  require(at != std::string::npos && at > 0, "error text has a description and a place");
  const std::string_view place = std::string_view(error).substr(at + 9);
  const std::size_t column = place.find(" column ");
  require(column != std::string_view::npos, "error place names a column");
  const std::string_view line_text = place.substr(0, column);
  const std::string_view column_text = place.substr(column + 8);
  require(all_digits(line_text) && all_digits(column_text), "line and column are numbers");
  // strtoull needs a terminated string, which a view does not promise, hence the copies. A number
  // too large for the type becomes its largest value and fails the range checks.
  const unsigned long long line = std::strtoull(std::string(line_text).c_str(), nullptr, 10);
  const unsigned long long col = std::strtoull(std::string(column_text).c_str(), nullptr, 10);
  unsigned long long lines = 1;
  for (const char c : body) lines += c == '\n';
  require(line >= 1 && line <= lines, "line inside the body");
  require(col <= body.size(), "column inside the body");
}

void check_composed(const std::string& tspl) {
  static constexpr std::string_view COMMANDS[] = {"SIZE ", "GAP 2 mm,0", "DIRECTION 1", "CLS", "TEXT ", "BARCODE ", "PRINT 1,1"};
  std::size_t start = 0;
  while (start < tspl.size()) {
    const std::size_t end = tspl.find("\r\n", start);
    require(end != std::string::npos, "every command ends in CR LF");
    const std::string_view line = std::string_view(tspl).substr(start, end - start);
    // The search stopped at the first CR LF pair, so what this catches is a CR or LF standing
    // alone.
    require(line.find_first_of("\r\n") == std::string_view::npos, "no line break inside a command");
    bool known = false;
    for (const auto command : COMMANDS) known = known || line.starts_with(command);
    require(known, "only the composer's commands");
    if (line.starts_with("TEXT ") || line.starts_with("BARCODE ")) {
      // The text argument: from the sixth or ninth comma-separated field, quoted, to the end.
      require(line.ends_with('"'), "quoted argument is closed");
      // Counts the backslashes directly before the last quote. Two are one escaped backslash and
      // leave the quote closing; with one or three, the last of them would escape it.
      std::size_t backslashes = 0;
      for (std::size_t i = line.size() - 1; i > 0 && line[i - 1] == '\\'; --i) ++backslashes;
      require(backslashes % 2 == 0, "closing quote not escaped");
    }
    start = end + 2;
  }
}

void check_round_trip(const PrintBody& body) {
  json::JsonWriter out;
  out.begin_object();
  out.key("tspl");
  if (body.tspl) out.string(*body.tspl); else out.null();
  out.key("shop");
  if (body.shop) out.string(*body.shop); else out.null();
  out.key("rows");
  // An absent list is written as null and an empty one as an empty array, since the comparison
  // below tells them apart.
  if (body.rows) {
    out.begin_array();
    for (const LabelRow& row : *body.rows) {
      out.begin_object();
      out.key("name");
      out.string(row.name);
      out.key("barcode");
      out.string(row.barcode);
      out.key("rate");
      out.number(row.rate);
      out.key("qty");
      if (row.qty) out.unsigned_integer(*row.qty); else out.null();
      out.key("shopName");
      if (row.shopName) out.string(*row.shopName); else out.null();
      out.end_object();
    }
    out.end_array();
  } else {
    out.null();
  }
  out.key("setup");
  if (body.setup) {
    const LabelSetupJson& s = *body.setup;
    out.begin_object();
    write_optional_number(out, "pageWmm", s.pageWmm);
    write_optional_number(out, "pageHmm", s.pageHmm);
    write_optional_number(out, "labelWmm", s.labelWmm);
    out.key("cols");
    if (s.cols) out.unsigned_integer(*s.cols); else out.null();
    write_optional_number(out, "gapHmm", s.gapHmm);
    write_optional_bool(out, "showShop", s.showShop);
    write_optional_bool(out, "showName", s.showName);
    write_optional_bool(out, "showPrice", s.showPrice);
    write_optional_bool(out, "showBarcode", s.showBarcode);
    write_optional_bool(out, "showCode", s.showCode);
    out.end_object();
  } else {
    out.null();
  }
  out.end_object();
  const auto text = out.finish();
  require(text.has_value(), "a decoded body can be written");
  const auto again = decode_print_body(*text);
  require(again.has_value(), "a written body decodes");
  require(same(again->tspl, body.tspl) && same(again->shop, body.shop), "texts survive the round trip");
  // Presence is compared before the lists are read, and the size before the loop, so no empty
  // optional is dereferenced and no index runs past the end.
  require(again->rows.has_value() == body.rows.has_value(), "rows survive the round trip");
  if (body.rows) {
    require(again->rows->size() == body.rows->size(), "row count survives the round trip");
    for (std::size_t i = 0; i < body.rows->size(); ++i) require(same((*again->rows)[i], (*body.rows)[i]), "rows are equal");
  }
  require(again->setup.has_value() == body.setup.has_value(), "setup survives the round trip");
  if (body.setup) require(same(*again->setup, *body.setup), "setups are equal");
}

}  // namespace zelk::fuzz
