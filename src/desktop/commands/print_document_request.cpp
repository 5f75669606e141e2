/*
 * Turns a page's JSON argument object into a PrintDocumentRequest in one pass, taking members in
 * whatever order they come. decode_print_document walks the object, matches each key against
 * ARGUMENTS and hands the value to read_argument, which passes paper and margins on to readers of
 * their own. These share read_exact_object for the object forms and read_mm for lengths. The first
 * fault stops the walk and comes back up as a json::Error, which decode_print_document turns into
 * text with the command's name. The check that needs two arguments, margins against paper, runs
 * after the walk. The functions keep no state between calls.
 */
#include "desktop/commands/print_document_request.h"

#include <array>
#include <charconv>
#include <cmath>

#include "json/reader.h"
#include "json/writer.h"

namespace zelk {
namespace {

// Portrait sides, as the landscape swap in decode_print_document expects. The names are
// std::string inside a constant, so one long enough to need heap storage would not compile.
constexpr std::array<PaperSize, 3> NAMED_PAPERS = {{
    {"A4", 210, 297},
    {"A5", 148, 210},
    {"Letter", 215.9, 279.4},
}};

// A name added here also needs its own branch in read_argument and a place in EXPECTED_ARGUMENTS.
constexpr std::string_view ARGUMENTS[] = {"printer", "copies", "paper", "marginsMm", "landscape", "background"};
constexpr std::string_view EXPECTED_ARGUMENTS =
    "one of `printer`, `copies`, `paper`, `marginsMm`, `landscape`, `background`";

// A number as error texts show it: shortest round trip, plain notation.
std::string number_text(double value) {
  // Plain notation of a double can run past 300 characters, for the largest values as for the
  // smallest; 400 holds them all, so the result's error code is not looked at.
  char buffer[400];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed).ptr;
  return std::string(buffer, end);
}

// For a paper side of 5 the text reads: invalid value: number `5`, expected millimetres from 10 to
// 1000.
json::Error out_of_range(double value, double min, double max) {
  return json::Error::custom("invalid value: number `" + number_text(value) + "`, expected millimetres from " +
                             number_text(min) + " to " + number_text(max));
}

// A length in millimetres within [min, max].
json::Status read_mm(json::Reader& in, double min, double max, double& into) {
  auto value = in.f64();
  if (!value) return std::unexpected(value.error());
  // Both bounds are allowed. The negated form also refuses a NaN, which would slip through a test
  // for below min or above max.
  if (!(*value >= min && *value <= max)) return std::unexpected(out_of_range(*value, min, max));
  into = *value;
  return {};
}

// An object whose members are exactly the given keys, each read by read_member(index); a
// member that is missing, unknown or repeated is refused.
template <std::size_t N>
json::Status read_exact_object(json::Reader& in, const std::array<std::string_view, N>& keys,
                               std::string_view expected, json::FunctionRef<json::Status(std::size_t)> read_member) {
  // Marked before the value is read, so a repeated key is refused without reading its second
  // value.
  std::array<bool, N> seen{};
  auto done = in.map(
      [&](std::string&& key) -> json::Status {
        for (std::size_t i = 0; i < N; ++i) {
          if (keys[i] != key) continue;
          if (seen[i]) return std::unexpected(json::Error::custom("duplicate field `" + key + "`"));
          seen[i] = true;
          return read_member(i);
        }
        return std::unexpected(json::Error::custom("unknown field `" + key + "`, expected " + std::string(expected)));
      },
      "an object");
  if (!done) return done;
  for (std::size_t i = 0; i < N; ++i) {
    // Missing keys are known only once the object has ended, outside the map callback, so this
    // error goes through in.place here. The first missing key in the order of keys is the one
    // reported.
    if (!seen[i]) return std::unexpected(in.place(json::Error::custom("missing field `" + std::string(keys[i]) + "`")));
  }
  return {};
}

json::Status read_paper(json::Reader& in, std::optional<PaperSize>& into) {
  if (in.peek_token() == '{') {
    static constexpr std::array<std::string_view, 2> KEYS = {"widthMm", "heightMm"};
    PaperSize paper;
    auto done = read_exact_object(in, KEYS, "`widthMm` and `heightMm`", [&](std::size_t field) {
      // The index follows the order of KEYS: 0 is the width, 1 the height. The name stays empty,
      // which marks a custom size.
      return read_mm(in, PAPER_SIDE_MIN_MM, PAPER_SIDE_MAX_MM, field == 0 ? paper.width_mm : paper.height_mm);
    });
    if (done) into = paper;
    return done;
  }
  // The reader's own error is replaced, so that a number or an array is answered with the forms a
  // paper can take.
  auto name = in.string();
  if (!name) {
    return std::unexpected(json::Error::custom(
        "invalid type, expected \"A4\", \"A5\", \"Letter\" or {\"widthMm\":…,\"heightMm\":…}"));
  }
  for (const auto& paper : NAMED_PAPERS) {
    // Exact match: "a4" is refused.
    if (paper.name == *name) {
      into = paper;
      return {};
    }
  }
  return std::unexpected(json::Error::custom("invalid value: " + json::found_string_text(*name) +
                                             ", expected \"A4\", \"A5\", \"Letter\" or {\"widthMm\":…,\"heightMm\":…}"));
}

json::Status read_margins(json::Reader& in, std::optional<PageMargins>& into) {
  PageMargins margins;
  if (in.peek_token() == '{') {
    static constexpr std::array<std::string_view, 4> KEYS = {"top", "right", "bottom", "left"};
    // Same order as KEYS, since read_exact_object gives the index of the key.
    double* sides[] = {&margins.top_mm, &margins.right_mm, &margins.bottom_mm, &margins.left_mm};
    auto done = read_exact_object(in, KEYS, "`top`, `right`, `bottom` and `left`", [&](std::size_t field) {
      return read_mm(in, 0, PAGE_MARGIN_MAX_MM, *sides[field]);
    });
    if (done) into = margins;
    return done;
  }
  // A single number sets all four sides: 5 gives 5 mm on each.
  double all = 0;
  auto done = read_mm(in, 0, PAGE_MARGIN_MAX_MM, all);
  if (done) into = PageMargins{all, all, all, all};
  return done;
}

// The key must already be one of ARGUMENTS: whatever matches no branch is read as the background
// flag. Null must be dealt with before the call.
json::Status read_argument(json::Reader& in, std::string_view key, PrintDocumentRequest& request) {
  if (key == "printer") {
    std::string name;
    auto done = json::store(in.string(), name);
    if (!done) return done;
    // A name of white space only is no printer; the spooler's names never start or end with it.
    if (name.find_first_not_of(" \t\r\n") == std::string::npos) {
      return std::unexpected(json::Error::custom("invalid value: " + json::found_string_text(name) +
                                                 ", expected a printer's name"));
    }
    request.printer = std::move(name);
    return {};
  }
  if (key == "copies") {
    // The reader enforces the upper bound and zero is refused separately below. The texts spell
    // out 99, so they must change along with PRINT_COPIES_MAX.
    auto copies = in.unsigned_integer(PRINT_COPIES_MAX, "an integer from 1 to 99");
    if (!copies) return std::unexpected(copies.error());
    if (*copies == 0) return std::unexpected(json::Error::custom("invalid value: integer `0`, expected an integer from 1 to 99"));
    request.copies = static_cast<std::uint32_t>(*copies);
    return {};
  }
  if (key == "paper") return read_paper(in, request.paper);
  if (key == "marginsMm") return read_margins(in, request.margins);
  if (key == "landscape") return json::store(in.boolean(), request.landscape);
  return json::store(in.boolean(), request.background);
}

}  // namespace

std::expected<PrintDocumentRequest, std::string> decode_print_document(std::string_view args_json) {
  PrintDocumentRequest request;
  // Set before any check on the key, so that unknown and duplicate arguments are named too.
  std::string current;  // the argument being read, for the error text
  std::array<bool, std::size(ARGUMENTS)> seen{};
  json::Reader in(args_json);
  auto done = in.map(
      [&](std::string&& key) -> json::Status {
        current = key;
        std::size_t index = 0;
        while (index < std::size(ARGUMENTS) && ARGUMENTS[index] != key) ++index;
        if (index == std::size(ARGUMENTS)) {
          return std::unexpected(json::Error::custom("unknown argument, expected " + std::string(EXPECTED_ARGUMENTS)));
        }
        if (seen[index]) return std::unexpected(json::Error::custom("duplicate argument"));
        // Set before the null test, so a null counts as an appearance: {"copies":null,"copies":2}
        // is refused as a duplicate.
        seen[index] = true;
        auto null = in.skip_null();
        if (!null) return std::unexpected(null.error());
        if (*null) return {};
        auto read = read_argument(in, key, request);
        // Cleared once the value has been read, so that a later fault outside the arguments, such
        // as text after the object, is not blamed on this one.
        if (read) current.clear();
        return read;
      },
      "a map of named arguments");
  if (done) done = in.finish();
  if (!done) {
    const std::string where = current.empty() ? "" : ", argument `" + current + "`";
    return std::unexpected("Command " + std::string(PRINT_DOCUMENT) + where + ": " + done.error().text());
  }
  // Done after the walk because either member may come first. With only one of them given there is
  // nothing to compare, as the other is left to the engine.
  if (request.paper && request.margins) {
    const PaperSize& paper = *request.paper;
    const PageMargins& m = *request.margins;
    const double across = request.landscape ? paper.height_mm : paper.width_mm;
    const double down = request.landscape ? paper.width_mm : paper.height_mm;
    // Margins that use up a side exactly are refused too. On landscape A5, 210 across and 148
    // down, left and right of 100 each pass (200), but top and bottom of 80 each do not (160).
    if (m.left_mm + m.right_mm >= across || m.top_mm + m.bottom_mm >= down) {
      return std::unexpected("Command " + std::string(PRINT_DOCUMENT) +
                             ", argument `marginsMm`: the margins leave no room on the paper");
    }
  }
  return request;
}

std::string print_document_reply(std::optional<std::uint32_t> job, std::string_view printer) {
  json::JsonWriter out;
  out.begin_object();
  out.key("job");
  if (job) {
    out.unsigned_integer(*job);
  } else {
    out.null();
  }
  out.key("printer");
  out.string(printer);
  out.end_object();
  // Falls back to a JSON null when the writer gives no text, where value() would throw.
  return out.finish().value_or("null");
}

std::string printer_not_found_text(std::string_view printer) { return "Printer not found: " + std::string(printer); }

std::string print_failed_text(std::string_view reason) {
  return "Command " + std::string(PRINT_DOCUMENT) + ": the printing failed: " + std::string(reason);
}

}  // namespace zelk
