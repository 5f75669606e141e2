/*
 * Pins down how the JSON arguments of print_document become a request, and how the outcome goes
 * back as JSON. Each test passes literal text to a free function and compares the result, with no
 * printer involved and no state shared between tests. Decoding yields either a request or an error
 * text, so the tests check which one they hold before reading its fields. Error texts are compared
 * whole, which makes wording, backquotes and column numbers part of the contract.
 */
#include "desktop/commands/print_document_request.h"

#include <gtest/gtest.h>

#include <string>

namespace zelk {
namespace {

TEST(PrintDocumentRequest, DecodesEveryArgumentAndLeavesTheRestToTheEngine) {
  // An empty object is valid input. Only copies gets a concrete default, 1; the other arguments
  // stay unset, so absence can still be told from an explicit false or 0.
  const auto none = decode_print_document("{}");
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(none->printer);
  EXPECT_EQ(none->copies, 1u);
  EXPECT_FALSE(none->paper);
  EXPECT_FALSE(none->margins);
  EXPECT_FALSE(none->landscape);
  EXPECT_FALSE(none->background);

  // Keys come in an unusual order, heightMm before widthMm, and the four margins differ, so a
  // decoder that went by position or swapped two sides would fail. 99 is the highest copy count
  // accepted.
  const auto all = decode_print_document(
      R"({"background":true,"printer":"Büro 1","copies":99,"paper":{"heightMm":200,"widthMm":80},)"
      R"("marginsMm":{"top":1,"right":2,"bottom":3,"left":4.5},"landscape":false})");
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(all->printer, "Büro 1");
  EXPECT_EQ(all->copies, 99u);
  ASSERT_TRUE(all->paper);
  // A size given in millimetres carries an empty name; only the named formats fill it.
  EXPECT_EQ(all->paper->name, "");
  EXPECT_EQ(all->paper->width_mm, 80);
  EXPECT_EQ(all->paper->height_mm, 200);
  ASSERT_TRUE(all->margins);
  EXPECT_EQ(all->margins->top_mm, 1);
  EXPECT_EQ(all->margins->right_mm, 2);
  EXPECT_EQ(all->margins->bottom_mm, 3);
  EXPECT_EQ(all->margins->left_mm, 4.5);
  EXPECT_TRUE(all->background);

  // A margin of -1 marks a row without marginsMm. Zero can't serve for that, because the last row
  // passes 0 as a real margin. That row also sits on both paper limits, 10 and 1000 mm, and the
  // Letter row shows that a null printer is accepted.
  const struct {
    const char* args;
    const char* name;
    double width, height, margin;
  } papers[] = {
      {R"({"paper":"A4","marginsMm":7})", "A4", 210, 297, 7},
      {R"({"paper":"A5"})", "A5", 148, 210, -1},
      {R"({"paper":"Letter","printer":null})", "Letter", 215.9, 279.4, -1},
      {R"({"paper":{"widthMm":10,"heightMm":1000},"marginsMm":0})", "", 10, 1000, 0},
  };
  for (const auto& p : papers) {
    const auto decoded = decode_print_document(p.args);
    ASSERT_TRUE(decoded) << decoded.error();
    ASSERT_TRUE(decoded->paper) << p.args;
    EXPECT_EQ(decoded->paper->name, p.name);
    // The comparison is exact, without tolerance, so Letter's 215.9 has to come out as the very
    // same double as the literal in the table.
    EXPECT_EQ(decoded->paper->width_mm, p.width) << p.args;
    EXPECT_EQ(decoded->paper->height_mm, p.height) << p.args;
    // The A4 row has 7 >= 0 and must hold margins; the A5 row has -1 and must hold none.
    EXPECT_EQ(decoded->margins.has_value(), p.margin >= 0) << p.args;
    if (decoded->margins) {
      // The single number 7 in marginsMm has to reach the left side, although the argument names
      // no sides.
      EXPECT_EQ(decoded->margins->left_mm, p.margin) << p.args;
    }
  }
}

TEST(PrintDocumentRequest, RefusesBadArgumentsWithTheArgumentNamed) {
  // The cases cover range, type, missing, unknown and duplicate keys, and malformed JSON. One rule
  // spans two arguments: on paper 80 mm wide, left and right margins of 40 add up to 80 and leave
  // nothing, so exactly zero room is already refused. That text has no line and column, unlike the
  // others.
  const struct {
    const char* args;
    const char* error;
  } cases[] = {
      {R"({"copies":0})", "Command print_document, argument `copies`: invalid value: integer `0`, expected an integer "
                          "from 1 to 99 at line 1 column 12"},
      {R"({"copies":100})", "Command print_document, argument `copies`: invalid value: integer `100`, expected an "
                            "integer from 1 to 99 at line 1 column 13"},
      {R"({"copies":1.5})", "Command print_document, argument `copies`: invalid type: floating point `1.5`, expected "
                            "an integer from 1 to 99 at line 1 column 13"},
      {R"({"printer":"  "})", "Command print_document, argument `printer`: invalid value: string \"  \", expected a "
                              "printer's name at line 1 column 16"},
      {R"({"printer":7})", "Command print_document, argument `printer`: invalid type: integer `7`, expected a string "
                           "at line 1 column 12"},
      {R"({"paper":"B5"})", "Command print_document, argument `paper`: invalid value: string \"B5\", expected \"A4\", "
                            "\"A5\", \"Letter\" or {\"widthMm\":…,\"heightMm\":…} at line 1 column 14"},
      {R"({"paper":{"widthMm":9.5,"heightMm":100}})",
       "Command print_document, argument `paper`: invalid value: number `9.5`, expected millimetres from 10 to 1000 "
       "at line 1 column 23"},
      {R"({"paper":{"widthMm":80}})", "Command print_document, argument `paper`: missing field `heightMm` at line 1 "
                                      "column 23"},
      {R"({"paper":{"widthMm":80,"heightMm":80,"depthMm":1}})",
       "Command print_document, argument `paper`: unknown field `depthMm`, expected `widthMm` and `heightMm` at line 1 "
       "column 47"},
      {R"({"marginsMm":-1})", "Command print_document, argument `marginsMm`: invalid value: number `-1`, expected "
                              "millimetres from 0 to 100 at line 1 column 16"},
      {R"({"marginsMm":{"top":1,"right":1,"bottom":1}})",
       "Command print_document, argument `marginsMm`: missing field `left` at line 1 column 43"},
      {R"({"paper":{"widthMm":80,"heightMm":200},"marginsMm":{"top":1,"right":40,"bottom":1,"left":40}})",
       "Command print_document, argument `marginsMm`: the margins leave no room on the paper"},
      {R"({"landscape":"yes"})", "Command print_document, argument `landscape`: invalid type: string \"yes\", "
                                 "expected a boolean at line 1 column 18"},
      {R"({"copies":2,"copies":3})", "Command print_document, argument `copies`: duplicate argument at line 1 column 21"},
      {R"({"Printer":"Office"})", "Command print_document, argument `Printer`: unknown argument, expected one of "
                                  "`printer`, `copies`, `paper`, `marginsMm`, `landscape`, `background` at line 1 "
                                  "column 11"},
      {R"(["Office"])", "Command print_document: invalid type: sequence, expected a map of named arguments at line 1 "
                        "column 0"},
      {R"({"copies":2} x)", "Command print_document: trailing characters at line 1 column 14"},
  };
  for (const auto& c : cases) {
    const auto decoded = decode_print_document(c.args);
    ASSERT_FALSE(decoded) << c.args;
    // Columns count from 1 within the line. In the duplicate copies case the error is placed at
    // column 21, the colon after the second key, so it is raised before the second value is read.
    EXPECT_EQ(decoded.error(), c.error) << c.args;
  }
}

TEST(PrintDocumentRequest, ReplyNamesTheJobAndThePrinter) {
  // The expected text fixes the key order, job before printer, and has no blanks.
  EXPECT_EQ(print_document_reply(42, "Office"), R"({"job":42,"printer":"Office"})");
  // Without a job number the key stays, with null as its value. Quotes inside the name are
  // escaped, while ü goes out as plain UTF-8.
  EXPECT_EQ(print_document_reply(std::nullopt, "Büro \"2\""), R"({"job":null,"printer":"Büro \"2\""})");
}

}  // namespace
}  // namespace zelk
