/*
 * Checks how label rows and a setup become TSPL printer commands, comparing composed text with
 * exact expected lines. The helpers build short rows and split a job at CR LF, so the checks can
 * pick commands out by their prefix or position. Most tests walk a table of cases through the
 * composer; the later ones go through a print body and compare the whole-text, streamed and
 * size-only routes with each other. Those routes must agree on bytes and on error text, and a
 * refused job must write nothing. Many expected coordinates rest on the default setup, so changing
 * a default shifts them.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "label_agent/labels/tspl.h"

namespace zelk {
namespace {

using testing::ElementsAre;

// Leaves the row without a shop name of its own, so the shop passed to the composer is printed.
// Omitting qty differs from passing 0, though both print one label.
LabelRow row(std::string name, std::string barcode, double rate, std::optional<std::uint32_t> qty = std::nullopt) {
  return LabelRow{.name = std::move(name), .barcode = std::move(barcode), .rate = rate, .qty = qty, .shopName = {}};
}

// The lines of a composed text; every line must end in CR LF.
std::vector<std::string> lines_of(const std::string& text) {
  // Each turn takes the text up to the next CR LF and moves start past those two characters. When
  // the loop ends, start equals the text's size only if nothing follows the last CR LF. Empty text
  // passes with no lines, which the zero-row checks rely on.
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(text.substr(start, end - start));
  EXPECT_EQ(start, text.size()) << "text does not end in CR LF";
  return lines;
}

// Goes through lines_of, so each use also checks that the text ends in CR LF.
std::vector<std::string> lines_starting(const std::string& text, std::string_view prefix) {
  std::vector<std::string> found;
  for (auto& line : lines_of(text))
    if (line.starts_with(prefix)) found.push_back(line);
  return found;
}

// Fixes the full layout of one strip. Text lines start at y 8 and step by 16, and the price line
// steps by 18, which puts the barcode at 40 + 18 = 58. The code line sits 8 dots below the 56-dot
// barcode: 58 + 56 + 8 = 122. Barcodes start 4 dots left of the text, and labels repeat every 320
// dots.
TEST(Tspl, WorkedExampleByteForByte) {
  const std::string expected =
      "SIZE 118 mm,25 mm\r\n"
      "GAP 2 mm,0\r\n"
      "DIRECTION 1\r\n"
      "CLS\r\n"
      "TEXT 16,8,\"2\",0,1,1,\"Shop\"\r\n"
      "TEXT 16,24,\"2\",0,1,1,\"Tea 500g\"\r\n"
      "TEXT 16,40,\"2\",0,1,1,\"Nu 120\"\r\n"
      "BARCODE 12,58,\"128\",56,0,0,2,2,\"P-77\"\r\n"
      "TEXT 16,122,\"1\",0,1,1,\"P-77\"\r\n"
      "TEXT 336,8,\"2\",0,1,1,\"Shop\"\r\n"
      "TEXT 336,24,\"2\",0,1,1,\"Tea 500g\"\r\n"
      "TEXT 336,40,\"2\",0,1,1,\"Nu 120\"\r\n"
      "BARCODE 332,58,\"128\",56,0,0,2,2,\"P-77\"\r\n"
      "TEXT 336,122,\"1\",0,1,1,\"P-77\"\r\n"
      "PRINT 1,1\r\n";
  EXPECT_EQ(compose_tspl("Shop", {row("Tea 500g", "P-77", 120, 2)}, DEFAULT_LABEL_SETUP), expected);
  // Four head lines, two labels of five lines each and one PRINT make 15. The third slot of the
  // strip gets no commands.
  EXPECT_EQ(lines_of(expected).size(), 15u);

  // The same job from a page body, through the print job's text choice.
  const auto body = decode_print_body(R"({"shop":"Shop","rows":[{"name":"Tea 500g","barcode":"P-77","rate":120,"qty":2}]})");
  // The body names no setup, so this also checks that a missing setup means the default one. The
  // ASSERT guards the dereference on the next line.
  ASSERT_TRUE(body);
  EXPECT_EQ(label_job_text(*body), expected);
}

// Labels from all rows fill the slots in one run, so a row may start in the middle of a strip: 3 +
// 4 labels at three across need three strips, the last with one label. The pitch is (labelWmm +
// gapHmm) * 8 dots, rounded once: 40.0625 * 8 = 320.5 gives 321, so the second label starts at 16
// + 321 = 337. Likewise -9.9375 * 8 = -79.5 gives -80, hence -64 and -144.
TEST(Tspl, StripsAndCopies) {
  struct Case {
    const char* name;
    std::vector<LabelRow> rows;
    LabelSetupJson setup;
    std::size_t strips;
    std::vector<std::string> names;  // x of every name line, in order
  } cases[] = {
      {"7 slots, 3 across", {row("a", "", 1, 3), row("b", "", 1, 4)}, {}, 3,
       {"TEXT 16,24", "TEXT 336,24", "TEXT 656,24", "TEXT 16,24", "TEXT 336,24", "TEXT 656,24", "TEXT 16,24"}},
      {"qty 0 prints one", {row("a", "", 1, 0)}, {}, 1, {"TEXT 16,24"}},
      {"missing qty prints one", {row("a", "", 1)}, {}, 1, {"TEXT 16,24"}},
      {"cols 0 counts as 1", {row("a", "", 1, 2)}, {.cols = 0u}, 2, {"TEXT 16,24", "TEXT 16,24"}},
      {"pitch rounds halves away from zero", {row("a", "", 1, 2)}, {.labelWmm = 40.0625, .gapHmm = 0.0}, 1,
       {"TEXT 16,24", "TEXT 337,24"}},
      {"negative pitch rounds away from zero too", {row("a", "", 1, 3)}, {.labelWmm = -10.0, .gapHmm = 0.0625}, 1,
       {"TEXT 16,24", "TEXT -64,24", "TEXT -144,24"}},
  };
  for (const auto& c : cases) {
    const std::string text = compose_tspl("S", c.rows, c.setup);
    // Every strip carries its own SIZE and its own PRINT, so both counts must equal the number of
    // strips.
    EXPECT_EQ(lines_starting(text, "SIZE").size(), c.strips) << c.name;
    EXPECT_EQ(lines_starting(text, "PRINT 1,1").size(), c.strips) << c.name;
    // With a shop line at y 8, the name is the font "2" line at y 24. Adding 3 to the position of
    // ",24," keeps the y value and drops the comma after it.
    std::vector<std::string> names;
    for (const auto& line : lines_of(text))
      if (line.find(",24,\"2\"") != std::string::npos) names.push_back(line.substr(0, line.find(",24,") + 3));
    EXPECT_EQ(names, c.names) << c.name;
  }
  // One row prints at most 48 labels, whatever its qty. The three x positions are summed because
  // the labels are spread over three columns; 48 / 3 gives the 16 strips checked below.
  const std::string hundred = compose_tspl("S", {row("a", "", 1, 100)}, DEFAULT_LABEL_SETUP);
  EXPECT_EQ(lines_starting(hundred, "TEXT 16,24").size() + lines_starting(hundred, "TEXT 336,24").size() +
                lines_starting(hundred, "TEXT 656,24").size(),
            48u);
  EXPECT_EQ(lines_starting(hundred, "SIZE").size(), 16u);
  // No rows give empty text, not a strip head with nothing on it.
  EXPECT_EQ(compose_tspl("S", {}, DEFAULT_LABEL_SETUP), "");
}

// Sizes are written as plain decimals with no exponent and no trailing zeros, however large or
// small, and negative sizes pass through unchanged.
TEST(Tspl, StripHeadUsesSetupSizes) {
  struct Case {
    LabelSetupJson setup;
    const char* size;
  } cases[] = {
      {{}, "SIZE 118 mm,25 mm"},
      {{.pageWmm = 50.8}, "SIZE 50.8 mm,25 mm"},
      {{.pageWmm = -5.0, .pageHmm = 0.1}, "SIZE -5 mm,0.1 mm"},
      {{.pageWmm = 1e21, .pageHmm = 0.000001}, "SIZE 1000000000000000000000 mm,0.000001 mm"},
  };
  for (const auto& c : cases) {
    const auto lines = lines_of(compose_tspl("S", {row("a", "", 1)}, c.setup));
    // Four head lines must exist before begin() + 4 is formed, or the iterator would run past the
    // end.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_THAT(std::vector(lines.begin(), lines.begin() + 4), ElementsAre(c.size, "GAP 2 mm,0", "DIRECTION 1", "CLS"));
  }
  // The largest finite double must come out with all its 309 digits, so a fixed-size number buffer
  // in the composer has to allow for that length.
  const auto huge = lines_of(compose_tspl("S", {row("a", "", 1)}, {.pageWmm = 1.7976931348623157e308}));
  EXPECT_EQ(huge[0],
            "SIZE 17976931348623157081452742373170435679807056752584499659891747680315726078002853876058955863276687817154"
            "04589535143824642343213268894641827684675467035375169860499105765512820762454900903893289440758685084551339"
            "42304583236903222948165808559332123348274797826204144723168738177180919299881250404026184124858368 mm,25 mm");
}

TEST(Tspl, PriceText) {
  struct Case {
    double rate;
    const char* line;
  } cases[] = {
      {120, "Nu 120"},       {120.5, "Nu 120.50"},   {12.999, "Nu 13"},  {12.998, "Nu 13.00"},
      {-5, "Nu -5"},         {0, "Nu 0"},            {-0.0, "Nu 0"},     {-0.0004, "Nu 0"},
      {0.125, "Nu 0.12"},    {0.375, "Nu 0.38"},     {2.675, "Nu 2.67"}, {1.005, "Nu 1.00"},
      {-2.5, "Nu -2.50"},    {1e15 + 0.5, "Nu 1000000000000000.50"},   {99.9995, "Nu 100"},
  };
  for (const auto& c : cases) {
    // The shop and the name take y 8 and 24, so the price is the line at y 40. Exactly one is
    // expected, as the row has no qty.
    const auto prices = lines_starting(compose_tspl("S", {row("a", "", c.rate)}, DEFAULT_LABEL_SETUP), "TEXT 16,40,");
    ASSERT_EQ(prices.size(), 1u) << c.rate;
    EXPECT_EQ(prices[0], std::string("TEXT 16,40,\"2\",0,1,1,\"") + c.line + "\"") << c.rate;
  }
}

// A hidden or empty shop line takes no space, and what follows moves up. Shop and name lines
// advance y by 16 and the price by 18. With only the shop shown, the barcode is at 8 + 16 = 24 and
// its code at 24 + 56 + 8 = 88; with shop, name and price it is at 58. An empty barcode drops both
// the bars and the code line, while an empty name still prints its line.
TEST(Tspl, LabelLinesFollowTheFlags) {
  const LabelRow tea = row("Tea", "P-77", 5);
  LabelRow branch = tea;
  branch.shopName = "Branch";
  LabelRow empty_branch = tea;
  empty_branch.shopName = "";
  struct Case {
    const char* name;
    std::string shop;
    LabelRow row;
    LabelSetupJson setup;
    std::vector<std::string> label;
  } cases[] = {
      {"all lines", "S", tea, {},
       {"TEXT 16,8,\"2\",0,1,1,\"S\"", "TEXT 16,24,\"2\",0,1,1,\"Tea\"", "TEXT 16,40,\"2\",0,1,1,\"Nu 5\"",
        "BARCODE 12,58,\"128\",56,0,0,2,2,\"P-77\"", "TEXT 16,122,\"1\",0,1,1,\"P-77\""}},
      {"empty shop text, no shopName", "", tea, {},
       {"TEXT 16,8,\"2\",0,1,1,\"Tea\"", "TEXT 16,24,\"2\",0,1,1,\"Nu 5\"", "BARCODE 12,42,\"128\",56,0,0,2,2,\"P-77\"",
        "TEXT 16,106,\"1\",0,1,1,\"P-77\""}},
      {"row shopName wins", "S", branch, {.showName = false, .showPrice = false},
       {"TEXT 16,8,\"2\",0,1,1,\"Branch\"", "BARCODE 12,24,\"128\",56,0,0,2,2,\"P-77\"", "TEXT 16,88,\"1\",0,1,1,\"P-77\""}},
      {"empty shopName falls back", "S", empty_branch, {.showName = false, .showPrice = false, .showBarcode = false},
       {"TEXT 16,8,\"2\",0,1,1,\"S\"", "TEXT 16,24,\"1\",0,1,1,\"P-77\""}},
      {"shop hidden", "S", branch, {.showShop = false, .showCode = false},
       {"TEXT 16,8,\"2\",0,1,1,\"Tea\"", "TEXT 16,24,\"2\",0,1,1,\"Nu 5\"", "BARCODE 12,42,\"128\",56,0,0,2,2,\"P-77\""}},
      {"code takes the barcode's place", "S", tea, {.showBarcode = false},
       {"TEXT 16,8,\"2\",0,1,1,\"S\"", "TEXT 16,24,\"2\",0,1,1,\"Tea\"", "TEXT 16,40,\"2\",0,1,1,\"Nu 5\"",
        "TEXT 16,58,\"1\",0,1,1,\"P-77\""}},
      {"empty barcode: price line is last", "S", row("Tea", "", 5), {},
       {"TEXT 16,8,\"2\",0,1,1,\"S\"", "TEXT 16,24,\"2\",0,1,1,\"Tea\"", "TEXT 16,40,\"2\",0,1,1,\"Nu 5\""}},
      {"empty name still printed", "S", row("", "", 5), {.showShop = false}, {"TEXT 16,8,\"2\",0,1,1,\"\"", "TEXT 16,24,\"2\",0,1,1,\"Nu 5\""}},
      {"nothing shown", "S", tea,
       {.showShop = false, .showName = false, .showPrice = false, .showBarcode = false, .showCode = false}, {}},
  };
  for (const auto& c : cases) {
    const auto lines = lines_of(compose_tspl(c.shop, {c.row}, c.setup));
    // The four head lines and PRINT are always there, so five lines is the least possible, reached
    // when nothing is shown. The slice below cuts them off and may then be empty.
    ASSERT_GE(lines.size(), 5u) << c.name;
    EXPECT_EQ(std::vector(lines.begin() + 4, lines.end() - 1), c.label) << c.name;
    EXPECT_EQ(lines.back(), "PRINT 1,1") << c.name;
  }
}

// Quotes become apostrophes, control characters become spaces and backslashes are doubled; the
// 48-character cut comes after the doubling. A cut that would leave half a pair drops that half
// too, since a lone backslash would run into the closing quote. So 47 letters and a backslash keep
// just the letters, 46 letters keep the full pair, and 45 letters with two backslashes keep one
// pair of the two.
TEST(Tspl, CleanText) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"Tea 500g", "Tea 500g"},
      {"12\" pipe", "12' pipe"},
      {"C:\\path", "C:\\\\path"},
      {std::string(60, 'x'), std::string(48, 'x')},
      {std::string(60, '\xE6'), std::string(48, '\xE6')},  // stray bytes pass as they are, one character each
      {"line\r\nPRINT 9\tx\x7f" + std::string(1, '\0') + "y", "line  PRINT 9 x  y"},
      {std::string(47, 'a') + "\\b", std::string(47, 'a')},   // the cut splits the doubled backslash
      {std::string(46, 'a') + "\\b", std::string(46, 'a') + "\\\\"},
      {std::string(45, 'a') + "\\\\b", std::string(45, 'a') + "\\\\"},
      {"\\\"", "\\\\'"},
      {std::string(20, '\\') + std::string(20, '"'), std::string(40, '\\') + std::string(8, '\'')},
      {"", ""},
  };
  // Characters are counted as Unicode scalars, not bytes.
  std::string cafe;
  // Two bytes a character, so the 48 kept characters take 96 bytes; a cut counted in bytes would
  // keep half of them.
  for (int i = 0; i < 50; ++i) cafe += "\xC3\xA9";
  std::string cafe48;
  for (int i = 0; i < 48; ++i) cafe48 += "\xC3\xA9";
  for (const auto& c : cases) EXPECT_EQ(clean_tspl_text(c.in), c.out) << testing::PrintToString(c.in);
  EXPECT_EQ(clean_tspl_text(cafe), cafe48);
  EXPECT_EQ(clean_tspl_text("\xF0\x9F\x98\x80 ok"), "\xF0\x9F\x98\x80 ok");

  // Every job text goes through it.
  LabelRow r = row("a\"b\r\nCLS", "x\\y", 1);
  r.shopName = std::string(60, 's');
  // Covers the shop, the name, the barcode data and the printed code in one label. The CR LF in
  // the name turns into two spaces, which keeps the CLS after it inside the quotes rather than
  // making it a command of its own.
  const auto lines = lines_of(compose_tspl("S", {r}, DEFAULT_LABEL_SETUP));
  EXPECT_THAT(std::vector(lines.begin() + 4, lines.end()),
              ElementsAre("TEXT 16,8,\"2\",0,1,1,\"" + std::string(48, 's') + "\"", "TEXT 16,24,\"2\",0,1,1,\"a'b  CLS\"",
                          "TEXT 16,40,\"2\",0,1,1,\"Nu 1\"", "BARCODE 12,58,\"128\",56,0,0,2,2,\"x\\\\y\"",
                          "TEXT 16,122,\"1\",0,1,1,\"x\\\\y\"", "PRINT 1,1"));
}

// Positions clamp to the signed 32-bit range rather than wrap. The barcode is placed 4 left of the
// text's clamped x, giving 2147483643, and is clamped again at the lower end. The first negative
// step is -2147483648 + 16 = -2147483632. Opposite huge width and gap give a pitch of 0, so both
// labels share one x.
TEST(Tspl, ExtremeSetupsStayInThe32BitRange) {
  constexpr double BIG = std::numeric_limits<double>::max();
  struct Case {
    const char* name;
    LabelSetupJson setup;
    std::vector<std::string> starts;  // start of the name line, then of the barcode line, per label
  } cases[] = {
      {"huge pitch", {.labelWmm = 1e300, .cols = 3u},
       {"TEXT 16,24", "BARCODE 12,58", "TEXT 2147483647,24", "BARCODE 2147483643,58", "TEXT 2147483647,24",
        "BARCODE 2147483643,58"}},
      {"infinite width", {.labelWmm = BIG, .cols = 2u, .gapHmm = BIG},
       {"TEXT 16,24", "BARCODE 12,58", "TEXT 2147483647,24", "BARCODE 2147483643,58"}},
      {"huge negative pitch", {.labelWmm = -1e300, .cols = 3u},
       {"TEXT 16,24", "BARCODE 12,58", "TEXT -2147483632,24", "BARCODE -2147483636,58", "TEXT -2147483648,24",
        "BARCODE -2147483648,58"}},
      {"no number", {.labelWmm = BIG, .cols = 2u, .gapHmm = -BIG},
       {"TEXT 16,24", "BARCODE 12,58", "TEXT 16,24", "BARCODE 12,58"}},
  };
  for (const auto& c : cases) {
    const std::string text = compose_tspl("S", {row("n", "b", 1, 48)}, c.setup);
    std::vector<std::string> starts;
    for (const auto& line : lines_of(text))
      if (line.starts_with("BARCODE") || line.find(",24,\"2\"") != std::string::npos)
        starts.push_back(line.substr(0, line.find(',', line.find(',') + 1)));
    // The 48 labels give far more lines than a case lists, so only the first ones are compared.
    // Taking the smaller size stops resize from padding a short result with empty strings.
    starts.resize(std::min(starts.size(), c.starts.size()));
    EXPECT_EQ(starts, c.starts) << c.name;
  }
  // 48 labels across one strip of an enormous column count.
  const std::string wide = compose_tspl("", {row("n", "", 1, 48)}, {.labelWmm = 1e9, .cols = 4294967295u});
  EXPECT_EQ(lines_starting(wide, "SIZE").size(), 1u);
  EXPECT_EQ(lines_starting(wide, "TEXT 2147483647,8").size(), 47u);
}

// Page TSPL that isn't blank wins over rows and passes byte for byte, outer spaces included. Blank
// covers non-ASCII white space too, and then the rows are composed. A missing shop becomes "Shop",
// but a shop given as empty stays empty and loses its line.
TEST(Tspl, JobTextChoice) {
  const std::vector<LabelRow> rows{row("Tea", "", 1)};
  struct Case {
    const char* name;
    PrintBody body;
    std::string expected;  // for a failure, the error text
    bool ok;
  };
  const std::vector<Case> cases = {
      {"page TSPL unchanged", {.tspl = "  SIZE 1 mm\r\n ", .rows = rows}, "  SIZE 1 mm\r\n ", true},
      {"blank TSPL and no rows", {.tspl = " \r\n\t\xE3\x80\x80"}, "Need tspl or rows", false},
      {"blank TSPL and empty rows", {.tspl = "\n", .rows = std::vector<LabelRow>{}}, "Need tspl or rows", false},
      {"nothing", {}, "Need tspl or rows", false},
      {"blank TSPL, rows composed with the defaults", {.tspl = "  ", .rows = rows},
       compose_tspl("Shop", rows, DEFAULT_LABEL_SETUP), true},
      {"empty shop stays empty", {.shop = "", .rows = rows}, compose_tspl("", rows, DEFAULT_LABEL_SETUP), true},
      {"shop and setup from the body", {.shop = "Mart", .rows = rows, .setup = LabelSetupJson{.pageWmm = 50.8}},
       compose_tspl("Mart", rows, {.pageWmm = 50.8}), true},
  };
  for (const auto& c : cases) {
    const auto text = label_job_text(c.body);
    // Stops the test on a mismatch, because the next line reads either the value or the error and
    // must pick the one that is there.
    ASSERT_EQ(text.has_value(), c.ok) << c.name;
    EXPECT_EQ(c.ok ? *text : text.error(), c.expected) << c.name;
    // The streamed form gives the same bytes, or the same error with nothing written.
    std::string streamed;
    const auto written = write_label_job_text(c.body, [&streamed](std::string_view piece) { streamed += piece; });
    ASSERT_EQ(written.has_value(), c.ok) << c.name;
    EXPECT_EQ(c.ok ? streamed : written.error(), c.expected) << c.name;
    if (!c.ok) {
      EXPECT_EQ(streamed, "") << c.name;
    }
  }
  // The shop and setup cases above prove something only if those inputs change the text, so this
  // checks that they do.
  EXPECT_NE(compose_tspl("", rows, DEFAULT_LABEL_SETUP), compose_tspl("Shop", rows, DEFAULT_LABEL_SETUP));
  EXPECT_NE(compose_tspl("Mart", rows, {.pageWmm = 50.8}), compose_tspl("Mart", rows, DEFAULT_LABEL_SETUP));
}

// A job of a few megabytes, with rows of every size and shop names of their own, comes out the
// same whole and in pieces; the pieces are bounded, so a caller never holds the whole job.
TEST(Tspl, PiecesMakeUpTheWholeJob) {
  std::vector<LabelRow> rows;
  // The remainders vary the rows independently: every seventh has no barcode, name lengths run
  // through 0 to 59 extra letters, and quantities from 0 to 49 touch both the minimum of one label
  // and the cap of 48.
  for (std::uint32_t i = 0; i < 3000; ++i) {
    rows.push_back(row("Item \"" + std::to_string(i) + "\" \\ " + std::string(i % 60, 'x'), i % 7 ? "B-" + std::to_string(i) : "",
                       i * 1.25, i % 50));
    if (i % 11 == 0) rows.back().shopName = "Branch " + std::to_string(i);
  }
  for (const LabelSetupJson& setup : {DEFAULT_LABEL_SETUP, LabelSetupJson{.cols = 7, .showPrice = false}}) {
    const std::string whole = compose_tspl("Zelk Mart", rows, setup);
    std::string joined;
    std::size_t pieces = 0, largest = 0;
    compose_tspl_in_pieces("Zelk Mart", rows, setup, [&](std::string_view piece) {
      joined += piece;
      ++pieces;
      largest = std::max(largest, piece.size());
    });
    EXPECT_GT(whole.size(), 4'000'000u);
    // Compared inside EXPECT_TRUE so that a failure doesn't print megabytes of text.
    EXPECT_TRUE(joined == whole) << "pieces differ from the whole job";
    // Follows from the bound on the next line: if each piece is under 128 KiB, there must be more
    // pieces than the size divided by 128 KiB.
    EXPECT_GT(pieces, whole.size() / (128 * 1024));
    EXPECT_LT(largest, 128u * 1024) << "a piece is not bounded";
  }
  std::size_t calls = 0;
  compose_tspl_in_pieces("Shop", {}, DEFAULT_LABEL_SETUP, [&calls](std::string_view) { ++calls; });
  EXPECT_EQ(calls, 0u) << "no rows: nothing is written";
}

// A print body like the one that once composed to 3.5 GB: 90,905 rows of 48 labels, one label a
// strip, on strips whose sizes are written with 309 digits; 1,999,984 bytes.
std::string oversized_body() {
  std::string body = R"({"setup":{"pageWmm":1e308,"pageHmm":1e308,"cols":1},"rows":[)";
  // Rows are written as arrays with values by position, and the first has no leading comma. 90,905
  // rows of 48 make the 4,363,440 labels named in the refusal expected below.
  for (int i = 0; i < 90'905; ++i) body += i == 0 ? R"(["","",1e308,48,null])" : R"(,["","",1e308,48,null])";
  return body + "]}";
}

// The job's size is worked out before anything is made, and a job past a limit is refused by
// every way of making it, with nothing written.
TEST(Tspl, JobSizeIsKnownBeforeTheJobIsMade) {
  const auto labels = [](std::uint64_t count, std::string name, LabelSetupJson setup = DEFAULT_LABEL_SETUP) {
    PrintBody body{.shop = "Zelk Mart", .rows = std::vector<LabelRow>{}, .setup = setup};
    // A row prints at most 48 labels, so the count is split over rows, the last taking the rest:
    // 100,000 gives 2,083 full rows and one of 16. Subtracting the smaller of the two keeps the
    // unsigned count from wrapping below zero.
    for (; count > 0; count -= std::min<std::uint64_t>(count, 48))
      body.rows->push_back(row(name, "8901234567", 12.5, static_cast<std::uint32_t>(std::min<std::uint64_t>(count, 48))));
    return body;
  };
  // 48 characters of three bytes each.
  std::string dzongkha;
  for (int i = 0; i < 48; ++i) dzongkha += "\xE0\xBD\x80";
  // 48 characters of four bytes each, on strips of one label sized with 309 digits.
  std::string wide;
  for (int i = 0; i < 48; ++i) wide += "\xF0\x9D\x84\x9E";
  // Uses exactly the permitted number of labels, so the label limit lets it through and the byte
  // limit has to refuse it.
  PrintBody far_too_wide = labels(MAX_JOB_LABELS, wide, {.pageWmm = 1e308, .pageHmm = 1e308, .cols = 1});
  far_too_wide.shop = wide;
  // The barcode text is written twice a label, as bars and as code. With shop and name that makes
  // four texts of 48 * 4 = 192 bytes, beside two sizes of 309 digits.
  for (auto& r : *far_too_wide.rows) r.barcode = wide;
  const auto decoded_oversized = decode_print_body(oversized_body());
  ASSERT_TRUE(decoded_oversized) << decoded_oversized.error();

  struct Case {
    const char* name;
    PrintBody body;
    std::uint64_t labels;  // 0 for a refused job
    // Start of the expected refusal, or empty for a job that must be accepted. A prefix is enough
    // because the byte count in one of the refusals is checked separately at the end.
    std::string error;
  };
  const Case cases[] = {
      {"worked example", *decode_print_body(R"({"rows":[{"name":"Tea 500g","barcode":"P-77","rate":120,"qty":2}]})"), 2, ""},
      {"page TSPL is not counted in labels", {.tspl = "PRINT 5\r\n"}, 0, ""},
      {"the largest job", labels(MAX_JOB_LABELS, dzongkha), MAX_JOB_LABELS, ""},
      {"one label more", labels(MAX_JOB_LABELS + 1, "Tea"), 0, "Label job too large: 100001 labels, at most 100000"},
      {"the 2 MB body", *decoded_oversized, 0, "Label job too large: 4363440 labels, at most 100000"},
      {"too many bytes", far_too_wide, 0, "Label job too large: "},
      {"nothing to print", {.tspl = " "}, 0, "Need tspl or rows"},
  };
  for (const auto& c : cases) {
    const auto size = label_job_size(c.body);
    std::string streamed;
    const auto written = write_label_job_text(c.body, [&streamed](std::string_view piece) { streamed += piece; });
    if (!c.error.empty()) {
      ASSERT_FALSE(size) << c.name;
      EXPECT_TRUE(size.error().starts_with(c.error)) << c.name << ": " << size.error();
      const auto text = label_job_text(c.body);
      // The placeholder stands in when a text was made after all, so the comparison fails instead
      // of reading an error that isn't there.
      EXPECT_EQ(text ? "(made)" : text.error(), size.error()) << c.name;
      EXPECT_EQ(written ? "(written)" : written.error(), size.error()) << c.name;
      EXPECT_EQ(streamed, "") << c.name;
      continue;
    }
    ASSERT_TRUE(size) << c.name << ": " << size.error();
    EXPECT_EQ(size->labels, c.labels) << c.name;
    // The size worked out beforehand must be exact, not an estimate: it equals the number of bytes
    // actually streamed.
    EXPECT_EQ(size->bytes, streamed.size()) << c.name;
    EXPECT_TRUE(label_job_text(c.body) == streamed) << c.name;
  }
  // Past the byte limit the text names the job's bytes (about 1,600 a label here).
  const std::string error = label_job_size(far_too_wide).error();
  const std::string tail = " bytes, at most 134217728";
  ASSERT_TRUE(error.ends_with(tail)) << error;
  // The fixed opening "Label job too large: " is 21 characters long; removing it and the tail
  // leaves just the digits.
  const std::string bytes = error.substr(21, error.size() - 21 - tail.size());
  // 768 bytes of text and 618 digits of sizes, plus the commands around them, come to about 1,600
  // bytes a label, or some 160 million for 100,000 labels. The range leaves room for small changes
  // in the commands.
  EXPECT_GT(std::stoull(bytes), 150'000'000u) << error;
  EXPECT_LT(std::stoull(bytes), 170'000'000u) << error;
}

}  // namespace
}  // namespace zelk
