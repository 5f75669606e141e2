// The label preview's picture: where TEXT and BARCODE put their dots, rotations and multipliers,
// strips and gaps, the note under the last strip, and what is left out.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>

#include "label_agent/labels/label_job.h"
#include "label_agent/preview/code128.h"
#include "label_agent/preview/label_job_preview.h"
#include "label_agent/preview/png_writer.h"
#include "label_agent/preview/tspl_preview.h"
#include "label_agent/labels/tspl.h"

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#include <stb/stb_image.h>

namespace zelk {
namespace {

const std::string WORKED_EXAMPLE = R"({"shop":"Shop","rows":[{"name":"Tea 500g","barcode":"P-77","rate":120,"qty":2}]})";
// Resident fonts print one character per byte, in code page 437.
const std::string FULL_BLOCK = "\xDB";  // U+2588: ink over the whole cell
const std::string UPPER_HALF = "\xDF";  // U+2580: ink in the top part of the cell only

struct Box {
  int x0, y0, x1, y1;  // half-open
  bool operator==(const Box&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Box& b) {
  return out << "[" << b.x0 << "," << b.x1 << ") x [" << b.y0 << "," << b.y1 << ")";
}

TsplPreview preview_of_body(const std::string& body) {
  const auto decoded = decode_print_body(body);
  EXPECT_TRUE(decoded) << decoded.error();
  const auto job = label_job_text(*decoded);
  EXPECT_TRUE(job) << job.error();
  return render_tspl_preview(job.value_or(""));
}

int ink_in(const PreviewImage& image, const Box& box) {
  int count = 0;
  for (int y = box.y0; y < box.y1; ++y)
    for (int x = box.x0; x < box.x1; ++x) count += image.at(x, y) == PREVIEW_INK;
  return count;
}

// The smallest box holding every ink dot of the picture; nullopt when there is none.
std::optional<Box> ink_bounds(const PreviewImage& image) {
  std::optional<Box> box;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x)
      if (image.at(x, y) == PREVIEW_INK) {
        if (!box) box = Box{x, y, x + 1, y + 1};
        box->x0 = std::min(box->x0, x);
        box->y0 = std::min(box->y0, y);
        box->x1 = std::max(box->x1, x + 1);
        box->y1 = std::max(box->y1, y + 1);
      }
  return box;
}

// The widths of the runs of ink and paper along row y from x0 to x1, starting with ink.
std::vector<int> runs(const PreviewImage& image, int y, int x0, int x1) {
  std::vector<int> out;
  bool ink = true;
  int length = 0;
  for (int x = x0; x < x1; ++x) {
    if ((image.at(x, y) == PREVIEW_INK) != ink) {
      out.push_back(length);
      ink = !ink;
      length = 0;
    }
    ++length;
  }
  out.push_back(length);
  return out;
}

TEST(Preview, WorkedExample) {
  const TsplPreview preview = preview_of_body(WORKED_EXAMPLE);
  const PreviewImage& image = preview.image;
  ASSERT_EQ(image.width, 944);
  ASSERT_EQ(image.height, 200);
  EXPECT_EQ(preview.strips, 1u);
  EXPECT_EQ(preview.strips_drawn, 1);
  EXPECT_TRUE(preview.skipped.empty());

  // Every character cell of every TEXT command holds ink; a space's cell holds none, away from
  // the rows it shares with the lines above and below (16 dots apart, 20-dot cells).
  struct Line {
    int y;
    std::string text;
    int cell_w, cell_h;
  };
  const Line lines[] = {{8, "Shop", 12, 20}, {24, "Tea 500g", 12, 20}, {40, "Nu 120", 12, 20}, {122, "P-77", 8, 12}};
  for (const int x : {16, 336})
    for (const auto& line : lines)
      for (std::size_t i = 0; i < line.text.size(); ++i) {
        const Box cell{x + static_cast<int>(i) * line.cell_w, line.y, x + static_cast<int>(i + 1) * line.cell_w,
                       line.y + line.cell_h};
        if (line.text[i] == ' ') EXPECT_EQ(ink_in(image, Box{cell.x0, cell.y0 + 4, cell.x1, cell.y1 - 4}), 0) << line.text;
        else EXPECT_GT(ink_in(image, cell), 0) << line.text << "[" << i << "] at " << cell;
      }

  // Blank: the left margin, right of the first label's texts and bars, the third column, between
  // the bars and the code line, and below the code line.
  for (const Box blank : {Box{0, 0, 12, 200}, Box{172, 0, 332, 200}, Box{492, 0, 944, 200}, Box{0, 114, 944, 122},
                          Box{0, 134, 944, 200}, Box{112, 0, 172, 58}})
    EXPECT_EQ(ink_in(image, blank), 0) << blank;

  // The bars: 56 rows from y = 58, the Code 128 modules of "P-77" at 2 dots each, from x = 12
  // and x = 332.
  const auto symbols = code128_symbols("P-77");
  ASSERT_TRUE(symbols);
  std::vector<int> expected;
  int length = 0;
  for (const auto w : code128_widths(*symbols)) {
    expected.push_back(2 * w);
    length += 2 * w;
  }
  for (const int x : {12, 332})
    for (const int y : {58, 85, 113}) {
      EXPECT_EQ(runs(image, y, x, x + length), expected) << "bars at x " << x << ", row " << y;
      EXPECT_EQ(image.at(x - 1, y), PREVIEW_PAPER);
      EXPECT_EQ(image.at(x + length, y), PREVIEW_PAPER);
    }
  EXPECT_EQ(ink_in(image, Box{12, 57, 12 + length, 58}), 0);
  EXPECT_EQ(ink_in(image, Box{12, 114, 12 + length, 115}), 0);
}

// Drawing is bounded by dots, not by commands: once the next drawing command would take the job
// past its budget, it and every drawing command after it are left out and named.
TEST(Preview, DrawingPastTheDotBudgetIsLeftOutAndNamed) {
  // Bars 1,200 dots high of a Code 128 that fills most of a 300 mm strip: the budget counts their
  // ink, module by module.
  const std::string content = "ABCDEFGHIJKLMNOPQ";  // 2,220 dots long
  const auto widths = code128_widths(*code128_symbols(content));
  std::int64_t bar_dots = 0;
  for (std::size_t i = 0; i < widths.size(); i += 2) bar_dots += widths[i] * 10 * 1200;
  const std::string bars = "BARCODE 0,0,\"128\",1200,0,0,10,10,\"" + content + "\"\r\n";
  const std::string mark = "TEXT 0,1300,\"1\",0,1,1,\"x\"\r\n";  // one 8 x 12 cell
  const auto job = [&](std::int64_t count) {
    std::string text = "SIZE 300 mm,300 mm\r\nGAP 0,0\r\nCLS\r\n";
    for (std::int64_t i = 0; i < count; ++i) text += bars;
    return render_tspl_preview(text + mark + "PRINT 1\r\n");
  };
  const auto within = job((MAX_PREVIEW_DRAWN_DOTS - 8 * 12) / bar_dots);
  EXPECT_TRUE(within.skipped.empty());
  EXPECT_GT(ink_in(within.image, Box{0, 1300, 8, 1312}), 0) << "the last command within the budget is drawn";

  const auto past = job(MAX_PREVIEW_DRAWN_DOTS / bar_dots + 1);
  EXPECT_EQ(past.skipped, (std::vector<std::string>{"BARCODE", "TEXT"}));
  EXPECT_EQ(past.strips, 1u);
  EXPECT_EQ(ink_in(past.image, Box{0, 1200, 2400, 2400}), 0) << "nothing after the budget is drawn";
  EXPECT_EQ(ink_in(past.image, Box{0, 0, 2400, 1200}), ink_in(within.image, Box{0, 0, 2400, 1200}));
}

// A job handed over in pieces, and a rows job composed only as far as the picture shows, give
// exactly the whole job's picture: the same pixels, strip count and left-out commands.
TEST(Preview, PiecesAndRowsGiveTheWholeJobsPicture) {
  // Rows for some 270 strips; the only barcode Code 128 cannot hold is in the last row, far past
  // the strips drawn, and is named all the same.
  std::string rows;
  for (int i = 0; i < 400; ++i)
    rows += R"({"name":"Item \")" + std::to_string(i) + R"(\" \\ x","barcode":"B-)" + std::to_string(i) +
            R"(","rate":)" + std::to_string(i * 1.25) + R"(,"qty":)" + std::to_string(i % 5) + "},";
  rows += R"({"name":"Last","barcode":"Caf\u00e9","rate":1})";
  const std::string bodies[] = {
      WORKED_EXAMPLE,
      R"({"shop":"Mart","rows":[)" + rows + "]}",
      R"({"rows":[)" + rows + R"(],"setup":{"cols":7,"pageHmm":10,"showPrice":false}})",
      R"({"rows":[)" + rows + R"(],"setup":{"cols":1000,"labelWmm":1}})",
      R"({"rows":[)" + rows + R"(],"setup":{"pageWmm":-5,"pageHmm":10}})",
      R"({"tspl":"SIZE 40 mm,20 mm\r\nSPEED 4\r\nTEXT 8,8,\"3\",0,1,1,\"Hi\"\r\nPRINT 120\r\n"})",
      // The shop's picture on every label: BITMAP rows, whose bytes include CR and LF.
      R"({"shop":"\u041c\u0430\u0433\u0430\u0437\u0438\u043d","rows":[)" + rows + R"(],"setup":{"nonAsciiText":"image"}})",
  };
  bool named_late_barcode = false;
  for (const auto& body : bodies) {
    const auto decoded = decode_print_body(body);
    ASSERT_TRUE(decoded) << decoded.error();
    const auto text = label_job_text(*decoded);
    ASSERT_TRUE(text) << text.error();
    const TsplPreview whole = render_tspl_preview(*text);
    TsplPreviewBuilder builder;
    for (std::size_t at = 0; at < text->size(); at += 7) builder.add(std::string_view(*text).substr(at, 7));
    for (const TsplPreview& other : {render_label_job_preview(*decoded), builder.finish()}) {
      EXPECT_EQ(other.strips, whole.strips) << body.substr(0, 60);
      EXPECT_EQ(other.strips_drawn, whole.strips_drawn) << body.substr(0, 60);
      EXPECT_EQ(other.skipped, whole.skipped) << body.substr(0, 60);
      // The PNG is made from these alone.
      EXPECT_EQ(other.image.width, whole.image.width) << body.substr(0, 60);
      EXPECT_EQ(other.image.height, whole.image.height) << body.substr(0, 60);
      EXPECT_TRUE(other.image.pixels == whole.image.pixels) << body.substr(0, 60);
    }
    named_late_barcode |= whole.strips > 100 && whole.skipped == std::vector<std::string>{"BARCODE"};
  }
  EXPECT_TRUE(named_late_barcode);
}

// A two-character text "<block><space>" whose first cell is fully inked: the ink's bounds are
// exactly the first character's cell wherever the rotation turns it.
TEST(Preview, TextCellsFollowRotationMultipliersAndAlignment) {
  struct Case {
    std::string font;
    int rotation, xm, ym, alignment;  // alignment -1: not given
    Box cell;
  } cases[] = {
      {"2", 0, 1, 1, -1, {100, 50, 112, 70}},
      {"2", 90, 1, 1, -1, {80, 50, 100, 62}},
      {"2", 180, 1, 1, -1, {88, 30, 100, 50}},
      {"2", 270, 1, 1, -1, {100, 38, 120, 50}},
      {"1", 0, 3, 2, -1, {100, 50, 124, 74}},
      {"3", 90, 2, 3, -1, {28, 50, 100, 82}},
      {"5", 180, 1, 2, -1, {68, 0, 100, 50}},
      {"8", 270, 2, 1, -1, {100, 22, 125, 50}},
      {"4", 0, 1, 1, 3, {52, 50, 76, 82}},   // right-aligned: the text ends at x
      {"4", 0, 1, 1, 2, {76, 50, 100, 82}},  // centred on x
      {"6", 0, 10, 1, 1, {100, 50, 240, 69}},
      {"7", 0, 1, 1, 0, {100, 50, 121, 77}},
  };
  for (const auto& c : cases) {
    std::string tspl = "SIZE 50 mm,25 mm\r\nCLS\r\nTEXT 100,50,\"" + c.font + "\"," + std::to_string(c.rotation) + "," +
                       std::to_string(c.xm) + "," + std::to_string(c.ym) + ",";
    if (c.alignment >= 0) tspl += std::to_string(c.alignment) + ",";
    tspl += "\"" + FULL_BLOCK + " \"\r\nPRINT 1\r\n";
    const auto preview = render_tspl_preview(tspl);
    EXPECT_TRUE(preview.skipped.empty()) << tspl;
    const Box cell = c.cell;
    EXPECT_EQ(ink_bounds(preview.image), cell) << tspl;
    EXPECT_EQ(ink_in(preview.image, cell), (cell.x1 - cell.x0) * (cell.y1 - cell.y0)) << tspl;
  }
}

// The top of a glyph faces up at 0 degrees, right at 90, down at 180 and left at 270.
TEST(Preview, GlyphsTurnWithTheirText) {
  const std::pair<int, Box> top_halves[] = {
      {0, {100, 50, 112, 60}}, {90, {90, 50, 100, 62}}, {180, {88, 40, 100, 50}}, {270, {100, 38, 110, 50}}};
  for (const auto& [rotation, top] : top_halves) {
    const auto preview = render_tspl_preview("SIZE 50 mm,25 mm\r\nTEXT 100,50,\"2\"," + std::to_string(rotation) +
                                             ",1,1,\"" + UPPER_HALF + "\"\r\nPRINT 1\r\n");
    const auto bounds = ink_bounds(preview.image);
    ASSERT_TRUE(bounds) << rotation;
    EXPECT_GT(ink_in(preview.image, top), 40) << rotation;
    EXPECT_GE(bounds->x0, top.x0) << rotation;
    EXPECT_GE(bounds->y0, top.y0) << rotation;
    EXPECT_LE(bounds->x1, top.x1) << rotation;
    EXPECT_LE(bounds->y1, top.y1) << rotation;
  }
}

TEST(Preview, BarcodesTurnAboutTheirReferencePoint) {
  const auto symbols = code128_symbols("1234");
  ASSERT_TRUE(symbols);
  // Start C, 12, 34, check, stop: 4 x 11 + 13 = 57 modules of 3 dots.
  const int length = 57 * 3;
  const std::pair<int, Box> cases[] = {{0, {200, 200, 200 + length, 240}},
                                       {90, {160, 200, 200, 200 + length}},
                                       {180, {200 - length, 160, 200, 200}},
                                       {270, {200, 200 - length, 240, 200}}};
  for (const auto& [rotation, box] : cases) {
    const auto preview = render_tspl_preview("SIZE 60 mm,50 mm\r\nCLS\r\nBARCODE 200,200,\"128\",40,0," +
                                             std::to_string(rotation) + ",3,6,\"1234\"\r\nPRINT 1,1\r\n");
    EXPECT_TRUE(preview.skipped.empty());
    EXPECT_EQ(ink_bounds(preview.image), box) << rotation;
  }
  // The human-readable line: under the bars, left, centred or right, in 8 x 12 cells.
  const std::pair<int, Box> readable[] = {{1, {200, 142, 232, 154}},
                                          {2, {200 + (length - 32) / 2, 142, 200 + (length - 32) / 2 + 32, 154}},
                                          {3, {200 + length - 32, 142, 200 + length, 154}}};
  for (const auto& [mode, cells] : readable) {
    const auto preview = render_tspl_preview("SIZE 60 mm,50 mm\r\nBARCODE 200,100,\"128\",40," + std::to_string(mode) +
                                             ",0,3,6,\"1234\"\r\nPRINT 1\r\n");
    EXPECT_EQ(ink_in(preview.image, Box{0, 140, 480, 400}), ink_in(preview.image, cells)) << mode;
    for (int i = 0; i < 4; ++i)
      EXPECT_GT(ink_in(preview.image, Box{cells.x0 + 8 * i, 142, cells.x0 + 8 * i + 8, 154}), 4) << mode;
  }
}

TEST(Preview, StripsStackWithGreyGapsAndANoteForTheRest) {
  // Seven labels, three across: three strips, the last with one label.
  const auto seven = preview_of_body(R"({"rows":[{"name":"A","barcode":"1","rate":1,"qty":7}]})");
  ASSERT_EQ(seven.image.width, 944);
  ASSERT_EQ(seven.image.height, 3 * 200 + 2 * 16);
  EXPECT_EQ(seven.strips, 3u);
  for (const int y : {200, 215, 416, 431})
    for (const int x : {0, 500, 943}) EXPECT_EQ(seven.image.at(x, y), PREVIEW_GREY) << x << "," << y;
  EXPECT_GT(ink_in(seven.image, Box{336, 216, 656, 416}), 0);
  EXPECT_EQ(ink_in(seven.image, Box{330, 432, 944, 632}), 0);

  // A hundred strips are drawn; a line under them tells how many more the job holds.
  const auto many = render_tspl_preview("SIZE 20 mm,10 mm\r\nGAP 1 mm,0\r\nCLS\r\nTEXT 0,0,\"1\",0,1,1,\"x\"\r\nPRINT 150\r\n");
  EXPECT_EQ(many.strips, 150u);
  EXPECT_EQ(many.strips_drawn, 100);
  const std::string note = "50 more strips in this job, not shown";
  const int note_width = 12 * static_cast<int>(note.size()) + 8;
  EXPECT_EQ(many.image.width, note_width);
  EXPECT_EQ(many.image.height, 100 * 80 + 99 * 8 + 28);
  const int note_top = 100 * 80 + 99 * 8;
  EXPECT_GT(ink_in(many.image, Box{4, note_top + 4, note_width - 4, note_top + 24}), 100);
  EXPECT_EQ(many.image.at(0, note_top), PREVIEW_GREY);
  EXPECT_EQ(many.image.at(200, 0), PREVIEW_GREY);  // beside the narrower strips

  // Sets times copies, and the image buffer stays until CLS.
  const auto copies = render_tspl_preview("SIZE 10 mm,5 mm\r\nGAP 0,0\r\nTEXT 0,0,\"1\",0,1,1,\"a\"\r\nPRINT 2,3\r\n"
                                          "TEXT 40,0,\"1\",0,1,1,\"b\"\r\nPRINT 1\r\nCLS\r\nPRINT 1\r\n");
  EXPECT_EQ(copies.strips, 8u);
  ASSERT_EQ(copies.image.height, 8 * 40 + 7 * 2);  // no gap: 2-dot bands still part the strips
  EXPECT_GT(ink_in(copies.image, Box{0, 0, 8, 12}), 0);
  EXPECT_EQ(ink_in(copies.image, Box{40, 0, 48, 12}), 0);
  EXPECT_GT(ink_in(copies.image, Box{40, 6 * 42, 48, 6 * 42 + 12}), 0);
  EXPECT_EQ(ink_in(copies.image, Box{0, 7 * 42, 80, 7 * 42 + 40}), 0);

  // Nothing printed: the picture is the note alone.
  const auto none = render_tspl_preview("SIZE 50 mm,25 mm\r\nCLS\r\nTEXT 10,10,\"3\",0,1,1,\"draft\"\r\n");
  EXPECT_EQ(none.strips, 0u);
  EXPECT_EQ(none.image.height, 28);
  EXPECT_GT(ink_in(none.image, Box{0, 0, none.image.width, 28}), 100);
}

TEST(Preview, SizesUnitsAndMirror) {
  struct Case {
    std::string size;
    int width, height;
  } cases[] = {{"SIZE 50.8 mm,25 mm", 406, 200}, {"SIZE 4,1", 813, 203}, {"SIZE 400 dot,240 dot", 400, 240},
               {"size 30 MM, 20 mm", 240, 160}, {"SIZE -5 mm,25 mm", 944, 200}, {"SIZE 400 mm,25 mm", 944, 200}};
  for (const auto& c : cases) {
    const auto preview = render_tspl_preview(c.size + "\r\nPRINT 1\r\n");
    EXPECT_EQ(preview.image.width, c.width) << c.size;
    EXPECT_EQ(preview.image.height, c.height) << c.size;
  }
  // DIRECTION 1,1 prints the mirror image.
  const auto mirrored = render_tspl_preview("SIZE 20 mm,10 mm\r\nDIRECTION 1,1\r\nTEXT 0,0,\"2\",0,1,1,\"" + FULL_BLOCK +
                                            "\"\r\nPRINT 1\r\n");
  EXPECT_EQ(ink_bounds(mirrored.image), (Box{148, 0, 160, 20}));
}

TEST(Preview, OtherCommandsAreListedOnceAndLeftOut) {
  const auto preview = render_tspl_preview(
      "SIZE 50 mm,25 mm\r\nSPEED 4\r\nDENSITY 8\r\nSPEED 5\r\nSET TEAR ON\r\nCLS\r\nBOX 0,0,100,100,4\r\n"
      "TEXT 10,10,\"ROMAN.TTF\",0,12,12,\"ttf\"\r\nTEXT 10,40,\"3\",45,1,1,\"turned\"\r\n"
      "BARCODE 10,60,\"EAN13\",40,1,0,2,4,\"590123412345\"\r\nBARCODE 10,60,\"128\",40,0,0,2,2,\"Caf\xC3\xA9\"\r\n"
      "TEXT 10,100,\"2\",0,1,1,\"unclosed\r\n\x01\xFF" "BAD\r\n"
      "TEXT 10,10,\"2\",0,1,1,\"kept\"\r\nPRINT 1,1\r\nEOP\r\n");
  const std::vector<std::string> expected = {"SPEED", "DENSITY", "SET", "BOX", "TEXT", "BARCODE", "??BAD", "EOP"};
  EXPECT_EQ(preview.skipped, expected);
  EXPECT_EQ(preview.strips, 1u);
  // Only the well-formed TEXT is drawn.
  const Box kept{10, 10, 58, 30};
  EXPECT_GT(ink_in(preview.image, kept), 100);
  EXPECT_EQ(ink_in(preview.image, Box{0, 0, 400, 200}), ink_in(preview.image, kept));

  std::string many;
  for (int i = 0; i < 30; ++i) many += "CMD" + std::to_string(i) + "\r\n";
  const auto listed = render_tspl_preview(many);
  ASSERT_EQ(listed.skipped.size(), 21u);
  EXPECT_EQ(listed.skipped.back(), "...");
}

TEST(Preview, FarAwayAndEnormousDrawingsStayCheap) {
  std::string far = "SIZE 50 mm,25 mm\r\nTEXT 2147483647,-2147483648,\"5\",90,10,10,\"" + std::string(100000, 'x') +
                    "\"\r\nBARCODE -2147483648,0,\"128\",2400,3,0,10,10,\"" + std::string(20000, '7') +
                    "\"\r\nTEXT 0,0,\"1\",0,1,1,\"" + std::string(200000, 'y') + "\"\r\nPRINT 999999999,999999999\r\n";
  const auto preview = render_tspl_preview(far);
  EXPECT_TRUE(preview.skipped.empty());
  EXPECT_EQ(preview.strips, 999999999ull * 999999999ull);
  EXPECT_EQ(preview.strips_drawn, 100);
  EXPECT_GT(ink_in(preview.image, Box{0, 0, 400, 12}), 400);
}

TEST(Preview, PngHoldsThePicture) {
  const auto preview = preview_of_body(WORKED_EXAMPLE);
  const auto png = encode_preview_png(preview.image);
  ASSERT_TRUE(png) << png.error();
  int w = 0, h = 0, channels = 0;
  unsigned char* decoded = stbi_load_from_memory(reinterpret_cast<const unsigned char*>(png->data()),
                                                 static_cast<int>(png->size()), &w, &h, &channels, 0);
  ASSERT_NE(decoded, nullptr);
  EXPECT_EQ(w, 944);
  EXPECT_EQ(h, 200);
  EXPECT_EQ(channels, 1);
  EXPECT_TRUE(std::equal(preview.image.pixels.begin(), preview.image.pixels.end(), decoded));
  stbi_image_free(decoded);
}

// A BITMAP's rows are read by their declared size, whatever bytes they hold; a 0 bit prints.
// Mode 0 overwrites what is drawn, 1 adds to it, 2 flips it.
TEST(Preview, BitmapsAndTheirModes) {
  const std::string under = "BITMAP 0,0,2,1,0,\x0F\xFF\r\n";  // ink at dots 0 to 3
  const std::string over = "\x33\xFF";                          // ink at dots 0, 1, 4 and 5
  const std::vector<std::pair<int, std::vector<int>>> cases = {{0, {0, 1, 4, 5}}, {1, {0, 1, 2, 3, 4, 5}}, {2, {2, 3, 4, 5}}};
  for (const auto& [mode, inked] : cases) {
    const auto preview = render_tspl_preview("SIZE 2 mm,1 mm\r\nCLS\r\n" + under + "BITMAP 0,0,2,1," +
                                             std::to_string(mode) + "," + over + "\r\nPRINT 1\r\n");
    EXPECT_TRUE(preview.skipped.empty());
    std::vector<int> found;
    for (int x = 0; x < 16; ++x)
      if (preview.image.at(x, 0) == PREVIEW_INK) found.push_back(x);
    EXPECT_EQ(found, inked) << "mode " << mode;
  }
  // Rows holding line ends, a quote, a comma and a NUL, then a command that still draws.
  using namespace std::string_literals;
  const auto raw = render_tspl_preview("SIZE 2 mm,2 mm\r\nCLS\r\nBITMAP 0,0,1,4,0,\r\n\",\r\n"s +
                                       "BITMAP 8,8,1,1,0,\0\r\nPRINT 1\r\n"s);
  EXPECT_TRUE(raw.skipped.empty());
  EXPECT_EQ(ink_in(raw.image, Box{0, 0, 8, 4}), 5 + 6 + 6 + 5);  // the 0 bits of 0x0D, 0x0A, 0x22 and 0x2C
  EXPECT_EQ(ink_in(raw.image, Box{8, 8, 16, 9}), 8);
  // A size the text does not hold is left out.
  EXPECT_EQ(render_tspl_preview("BITMAP 0,0,4,4,0,\x00\r\nPRINT 1\r\n").skipped, std::vector<std::string>{"BITMAP"});
}

// In "utf8" mode a non-ASCII name prints as code page 437 characters, one per byte, and is named;
// in "image" mode the picture holds no TEXT to name, and ASCII lines look as they did.
TEST(Preview, NonAsciiTextShowsWhatThePrinterPrints) {
  const std::string body = R"({"shop":"Caf\u00e9","rows":[{"name":"\u00e9t\u00e9","barcode":"P-77","rate":1},)"
                           R"({"name":"\u00e9t\u00e9","barcode":"P-78","rate":2}]})";
  const auto utf8 = preview_of_body(body);
  EXPECT_EQ(utf8.code_page_texts, (std::vector<std::string>{"Caf\xC3\xA9", "\xC3\xA9t\xC3\xA9"}));
  // "\u251C\u00E9" is five bytes: five font "2" cells of 12 dots, the fifth holding ink.
  const auto by_bytes =
      render_tspl_preview("SIZE 20 mm,5 mm\r\nCLS\r\nTEXT 0,0,\"2\",0,1,1,\"\xE2\x94\x9C\xC3\xA9\"\r\nPRINT 1\r\n");
  EXPECT_GT(ink_in(by_bytes.image, Box{48, 0, 60, 20}), 0);
  EXPECT_EQ(ink_in(by_bytes.image, Box{60, 0, 160, 20}), 0);

  const auto image = preview_of_body(body.substr(0, body.size() - 1) + R"(,"setup":{"nonAsciiText":"image"}})");
  EXPECT_TRUE(image.code_page_texts.empty());
  EXPECT_TRUE(image.skipped.empty());
  // The barcodes and the price and code lines are the same dots in both modes.
  const Box lower{0, 48, utf8.image.width, utf8.image.height};  // below the name's picture
  ASSERT_EQ(image.image.width, utf8.image.width);
  for (int y = lower.y0; y < lower.y1; ++y)
    for (int x = 0; x < lower.x1; ++x) ASSERT_EQ(image.image.at(x, y), utf8.image.at(x, y)) << x << "," << y;
  EXPECT_NE(ink_in(image.image, Box{0, 0, 300, 40}), ink_in(utf8.image, Box{0, 0, 300, 40}));
}

// A BITMAP's rows may hold CR and LF bytes: wherever a piece ends, even inside the rows just after
// such a byte, the pieces give the whole text's picture.
TEST(Preview, PiecesCutInsideBitmapRowsGiveTheWholeJobsPicture) {
  using namespace std::string_literals;
  const auto same = [](const TsplPreview& a, const TsplPreview& b) {
    return a.strips == b.strips && a.skipped == b.skipped && a.image.width == b.image.width &&
           a.image.height == b.image.height && a.image.pixels == b.image.pixels;
  };
  const std::string job = "SIZE 4 mm,5 mm\r\nCLS\r\nBITMAP 0,0,2,3,0,\x0A\x00\r\n\x0D\x0D\r\n"s +
                          "TEXT 0,16,\"1\",0,1,1,\"A\"\r\nBITMAP 16,30,1,2,1,\n\r\nPRINT 1\r\n"s;
  const TsplPreview whole = render_tspl_preview(job);
  ASSERT_TRUE(whole.skipped.empty());
  ASSERT_GT(ink_in(whole.image, Box{0, 0, 16, 3}), 0);
  for (std::size_t cut = 0; cut <= job.size(); ++cut) {
    TsplPreviewBuilder builder;
    builder.add(std::string_view(job).substr(0, cut));
    builder.add(std::string_view(job).substr(cut));
    EXPECT_TRUE(same(builder.finish(), whole)) << "cut at " << cut;
  }

  // The composer's 64 KiB pieces: the first ends inside a BITMAP's rows, after an LF byte in them.
  std::string big;
  while (big.size() < 65536 - 30) big += "CLS\r\n";
  big += "BITMAP 0,0,4,8,0,";
  const std::size_t rows_at = big.size();
  ASSERT_LT(rows_at + 4, 65536u);
  ASSERT_GT(rows_at + 32, 65536u);
  std::string rows(32, '\x55');
  rows[65536 - rows_at - 3] = '\n';
  big += rows + "\r\nPRINT 1\r\n";
  TsplPreviewBuilder builder;
  for (std::size_t at = 0; at < big.size(); at += 65536) builder.add(std::string_view(big).substr(at, 65536));
  const TsplPreview pieces = builder.finish();
  EXPECT_TRUE(pieces.skipped.empty()) << pieces.skipped.front();
  EXPECT_TRUE(same(pieces, render_tspl_preview(big)));
}

// BITMAP dots are charged to the job's budget as far as they fall on the strip; one beside the
// strip costs nothing, and once the budget is spent later bitmaps are left out and named.
TEST(Preview, BitmapDotsCountAgainstTheBudget) {
  const std::string rows(300 * 2400, '\0');  // 2,400 x 2,400 dots, all ink
  const auto bitmap = [&](int x, int y) {
    return "BITMAP " + std::to_string(x) + "," + std::to_string(y) + ",300,2400,1," + rows + "\r\n";
  };
  const std::string strip = "SIZE 300 mm,300 mm\r\nGAP 0,0\r\nCLS\r\n";

  const auto half = render_tspl_preview(strip + bitmap(-1200, 0) + "PRINT 1\r\n");
  EXPECT_EQ(half.dots_drawn, 1200 * 2400);
  EXPECT_EQ(ink_in(half.image, Box{0, 0, 2400, 2400}), 1200 * 2400);

  const auto beside = render_tspl_preview(strip + bitmap(2400, 0) + bitmap(-2400, 0) + bitmap(0, 2400) +
                                          bitmap(0, -2400) + "PRINT 1\r\n");
  EXPECT_EQ(beside.dots_drawn, 0);
  EXPECT_TRUE(beside.skipped.empty());

  std::string many = strip;
  const std::int64_t fit = MAX_PREVIEW_DRAWN_DOTS / (2400 * 2400);
  for (std::int64_t i = 0; i <= fit; ++i) many += bitmap(0, 0);
  const auto past = render_tspl_preview(many + "TEXT 0,0,\"1\",0,1,1,\"x\"\r\nPRINT 1\r\n");
  EXPECT_EQ(past.skipped, (std::vector<std::string>{"BITMAP", "TEXT"}));
  EXPECT_EQ(past.dots_drawn, fit * 2400 * 2400);
}

// A small "image" body whose labels stand side by side far past the strip's edge makes a job of
// millions of bitmap dots; the preview visits only the few on the strip.
TEST(Preview, AHugeImageJobFromASmallBodyStaysWithinBounds) {
  std::string name;  // a name as wide as the label: its picture is 36 bytes x 24 rows
  for (int i = 0; i < 10; ++i) name += R"(\u0416\u0443\u043a )";
  std::string rows;
  for (int i = 0; i < 300; ++i)
    rows += std::string(i ? "," : "") + R"({"name":")" + name + std::to_string(i) + R"(","barcode":"","rate":1,"qty":48})";
  const std::string body = R"({"shop":"\u041c","rows":[)" + rows + R"(],"setup":{"nonAsciiText":"image","cols":100000}})";
  ASSERT_LT(body.size(), 90'000u);
  const auto decoded = decode_print_body(body);
  ASSERT_TRUE(decoded) << decoded.error();
  const auto job = check_label_job(*decoded);
  ASSERT_TRUE(job) << job.error();
  ASSERT_GT(job->size.bytes, 10'000'000u);
  const TsplPreview preview = render_label_job_preview(*job);
  EXPECT_EQ(preview.strips, 1u);
  EXPECT_TRUE(preview.skipped.empty());
  // The 118 mm x 25 mm strip holds 188,800 dots; the job's 28,800 pictures would be some 200 million.
  EXPECT_GT(preview.dots_drawn, 0);
  EXPECT_LE(preview.dots_drawn, 944 * 200);
}

}  // namespace
}  // namespace zelk
