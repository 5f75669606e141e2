/*
 * Checks how JSON bodies for printing and for choosing a printer are decoded, partly from a table
 * file and partly from literals. load_vectors turns the table into rows, and the table test hands
 * each row's bytes to the decoder its kind selects, then compares OK or the error text. The
 * remaining tests look inside the decoded values: absent against empty members, objects against
 * positional arrays, skipped unknown members and the default setup. The tests share no changing
 * state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "label_agent/labels/label_job.h"
#include "support/files.h"

namespace zelk {
namespace {

// One usable table row. line is the 1-based position in the file, kept for failure messages; body
// holds the decoded bytes rather than the hex, and expected is OK or the exact error text.
struct Vector {
  int line;
  std::string kind, body, expected, readable;
};

std::string from_hex(const std::string& hex) {
  std::string bytes;
  // Takes two digits at a time, so 7b7d becomes the two bytes {}. An odd last digit is dropped,
  // and stoi throws on a pair that does not start like a number.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

std::vector<Vector> load_vectors() {
  const auto text = read_whole_file(std::filesystem::path(ZELK_VECTORS_DIR) / "json-decoding.tsv");
  EXPECT_TRUE(text) << "cannot read json-decoding.tsv";
  std::vector<Vector> rows;
  std::istringstream lines(text.value_or(""));
  std::string line;
  // The count advances in the loop header, so skipped blank and # lines still count and the number
  // matches the file.
  for (int number = 1; std::getline(lines, line); ++number) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> cells;
    std::size_t start = 0;
    for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
      cells.push_back(line.substr(start, tab - start));
    // The text after the last tab is a cell too; a line ending in a tab therefore gives an empty
    // last cell.
    cells.push_back(line.substr(start));
    EXPECT_GE(cells.size(), 3u) << "line " << number;
    if (cells.size() < 3) continue;
    // The readable column is optional: three cells grow to four with an empty one, and cells
    // beyond the fourth are dropped.
    cells.resize(4);
    rows.push_back({number, cells[0], from_hex(cells[1]), cells[2], cells[3]});
  }
  return rows;
}

TEST(LabelJob, EveryVectorRowDecodesAsListed) {
  const auto rows = load_vectors();
  // Without this floor, an empty or shortened table would let the loop below pass while checking
  // little or nothing.
  EXPECT_GE(rows.size(), 80u);
  for (const auto& row : rows) {
    std::string outcome;
    if (row.kind == "print") {
      const auto body = decode_print_body(row.body);
      outcome = body ? "OK" : body.error();
    } else if (row.kind == "printer") {
      const auto body = decode_set_printer_body(row.body);
      outcome = body ? "OK" : body.error();
    } else {
      ADD_FAILURE() << "line " << row.line << ": unknown kind " << row.kind;
      continue;
    }
    EXPECT_EQ(outcome, row.expected) << "line " << row.line << ": " << row.readable.substr(0, 120);
  }
}

bool all_absent(const PrintBody& b) { return !b.tspl && !b.shop && !b.rows && !b.setup; }

TEST(LabelJob, AbsentAndNullMembers) {
  for (const char* body : {"{}", R"({"tspl":null,"shop":null,"rows":null,"setup":null})", " \r\n{ } \t"}) {
    const auto decoded = decode_print_body(body);
    ASSERT_TRUE(decoded) << body << ": " << decoded.error();
    EXPECT_TRUE(all_absent(*decoded)) << body;
  }
  // The positions stand for tspl, shop, rows and setup. The empty string must stay a present
  // value, while null leaves its member absent.
  const auto array_form = decode_print_body(R"(["","Shop",null,null])");
  ASSERT_TRUE(array_form);
  EXPECT_EQ(array_form->tspl, "");
  EXPECT_EQ(array_form->shop, "Shop");
  EXPECT_FALSE(array_form->rows);
  EXPECT_FALSE(array_form->setup);

  for (const char* setup : {R"({"setup":{"showPrice":null}})", R"({"setup":{}})"}) {
    const auto decoded = decode_print_body(setup);
    ASSERT_TRUE(decoded && decoded->setup) << setup;
    EXPECT_FALSE(decoded->setup->showPrice) << setup;
  }
  const auto hidden = decode_print_body(R"({"setup":{"showPrice":false}})");
  ASSERT_TRUE(hidden && hidden->setup);
  // EXPECT_FALSE on this member tests presence, so a stored false has to be checked by comparison.
  EXPECT_EQ(hidden->setup->showPrice, false);
}

TEST(LabelJob, DecodesEveryMember) {
  const auto body = decode_print_body(R"({
    "shop": "Caf\u00e9 \"Ten\"",
    "tspl": "",
    "rows": [
      {"name": "Tea 500g", "barcode": "P-77", "rate": 12, "qty": 0, "shopName": "Branch"},
      ["Rice", "", 2.5e1, 4294967295, null]
    ],
    "setup": [50.8, 30, 40.0625, 0, -1, false, true, null, false, true]
  })");
  ASSERT_TRUE(body) << body.error();
  EXPECT_EQ(body->shop, "Caf\xC3\xA9 \"Ten\"");
  EXPECT_EQ(body->tspl, "");
  ASSERT_TRUE(body->rows);
  ASSERT_EQ(body->rows->size(), 2u);
  const LabelRow& tea = (*body->rows)[0];
  EXPECT_EQ(tea.name, "Tea 500g");
  EXPECT_EQ(tea.barcode, "P-77");
  EXPECT_EQ(tea.rate, 12.0);
  EXPECT_EQ(tea.qty, 0u);
  EXPECT_EQ(tea.shopName, "Branch");
  const LabelRow& rice = (*body->rows)[1];
  EXPECT_EQ(rice.name, "Rice");
  EXPECT_EQ(rice.barcode, "");
  EXPECT_EQ(rice.rate, 25.0);
  EXPECT_EQ(rice.qty, 4294967295u);
  EXPECT_FALSE(rice.shopName);
  ASSERT_TRUE(body->setup);
  // The array fills the members in the order checked here: the null in eighth place leaves only
  // showPrice absent, and the tenth value, true, lands in showCode.
  const LabelSetupJson& s = *body->setup;
  EXPECT_EQ(s.pageWmm, 50.8);
  EXPECT_EQ(s.pageHmm, 30.0);
  EXPECT_EQ(s.labelWmm, 40.0625);
  EXPECT_EQ(s.cols, 0u);
  EXPECT_EQ(s.gapHmm, -1.0);
  EXPECT_EQ(s.showShop, false);
  EXPECT_EQ(s.showName, true);
  EXPECT_FALSE(s.showPrice);
  EXPECT_EQ(s.showBarcode, false);
  EXPECT_EQ(s.showCode, true);
  EXPECT_FALSE(s.nonAsciiText);  // an array written before the member existed

  for (const auto* setup : {R"({"nonAsciiText":"image"})", R"([1,1,1,1,1,true,true,true,true,true,"image"])"}) {
    const auto with_choice = decode_print_body(std::string(R"({"setup":)") + setup + "}");
    ASSERT_TRUE(with_choice && with_choice->setup) << setup;
    EXPECT_EQ(with_choice->setup->nonAsciiText, NonAsciiText::image) << setup;
  }

  const auto choice = decode_set_printer_body("{\"name\":\"  TSC TE244 \",\"x\":[1]}");
  ASSERT_TRUE(choice);
  EXPECT_EQ(choice->name, "  TSC TE244 ");
}

TEST(LabelJob, UnknownMembersOfAnyDepthAreSkipped) {
  // At 100000 levels, a decoder that recursed once per bracket could run out of stack, so the
  // deepest case guards the way unknown values are skipped.
  for (const int depth : {1, 1000, 100000}) {
    const std::string nested = std::string(depth, '[') + std::string(depth, ']');
    const std::string row = R"({"name":"a","extra":{"k":)" + nested + R"(},"barcode":"b","rate":1})";
    const auto print = decode_print_body(R"({"x":)" + nested + R"(,"rows":[)" + row + "]}");
    ASSERT_TRUE(print) << depth << ": " << print.error();
    ASSERT_EQ(print->rows->size(), 1u);
    EXPECT_EQ((*print->rows)[0].barcode, "b");
    const auto choice = decode_set_printer_body(R"({"extra":)" + nested + R"(,"name":"L"})");
    ASSERT_TRUE(choice) << depth;
    EXPECT_EQ(choice->name, "L");
  }
}

TEST(LabelJob, DefaultSetup) {
  const LabelSetupJson& d = DEFAULT_LABEL_SETUP;
  EXPECT_EQ(d.pageWmm, 118.0);
  EXPECT_EQ(d.pageHmm, 25.0);
  EXPECT_EQ(d.labelWmm, 38.0);
  EXPECT_EQ(d.cols, 3u);
  EXPECT_EQ(d.gapHmm, 2.0);
  for (const auto& flag : {d.showShop, d.showName, d.showPrice, d.showBarcode, d.showCode}) EXPECT_EQ(flag, true);
  EXPECT_EQ(d.nonAsciiText, NonAsciiText::utf8);
}

}  // namespace
}  // namespace zelk
