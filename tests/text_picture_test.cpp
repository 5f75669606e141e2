#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <string>
#include <vector>

#include "label_agent/preview/label_job_preview.h"
#include "label_agent/labels/text_direction.h"
#include "label_agent/labels/text_picture.h"
#include "label_agent/labels/tspl.h"
#include "support/text.h"

namespace zelk {
namespace {

LabelRow row(std::string name, std::string barcode = "P-77", std::uint32_t qty = 1) {
  return LabelRow{.name = std::move(name), .barcode = std::move(barcode), .rate = 120, .qty = qty, .shopName = {}};
}

LabelSetupJson with_mode(LabelSetupJson setup, NonAsciiText mode) {
  setup.nonAsciiText = mode;
  return setup;
}

// A job's commands: text up to CR LF, except that a BITMAP command takes the raw bytes it
// declares (which may hold CR LF) before its line end.
struct Command {
  std::string head;  // the command text, for a BITMAP up to and including its fifth comma
  std::string data;  // a BITMAP's rows
};

std::vector<Command> commands_of(const std::string& job) {
  std::vector<Command> out;
  std::size_t pos = 0;
  while (pos < job.size()) {
    Command c;
    if (job.compare(pos, 7, "BITMAP ") == 0) {
      std::size_t at = pos + 7;
      std::int64_t numbers[5] = {};
      for (auto& n : numbers) {
        const auto r = std::from_chars(job.data() + at, job.data() + job.size(), n);
        EXPECT_EQ(*r.ptr, ',');
        at = static_cast<std::size_t>(r.ptr - job.data()) + 1;
      }
      const auto bytes = static_cast<std::size_t>(numbers[2] * numbers[3]);
      c.head = job.substr(pos, at - pos);
      c.data = job.substr(at, bytes);
      EXPECT_EQ(c.data.size(), bytes) << "short BITMAP";
      pos = at + bytes;
    } else {
      const std::size_t end = job.find("\r\n", pos);
      c.head = job.substr(pos, end - pos);
      pos = end;
    }
    EXPECT_EQ(job.compare(pos, 2, "\r\n"), 0) << "command without CR LF: " << c.head;
    pos += 2;
    out.push_back(std::move(c));
  }
  return out;
}

TEST(TextPictures, AsciiJobsAreTheSameInBothModes) {
  const std::vector<LabelRow> rows = {row("Tea 500g", "P-77", 2), row("Rice \"5kg\" \\ bag", ""), row("")};
  for (const LabelSetupJson& setup : {DEFAULT_LABEL_SETUP, LabelSetupJson{.labelWmm = 1, .cols = 2}}) {
    const std::string plain = compose_tspl("Shop", rows, setup);
    EXPECT_EQ(compose_tspl("Shop", rows, with_mode(setup, NonAsciiText::image)), plain);
    EXPECT_EQ(compose_tspl("Shop", rows, with_mode(setup, NonAsciiText::utf8)), plain);
  }
}

TEST(TextPictures, Utf8ModeKeepsTheBytesAsSent) {
  const std::vector<LabelRow> rows = {row("Crème brûlée"), row("Пельмени", "Ж-1")};
  const std::string before = compose_tspl("Café", rows, DEFAULT_LABEL_SETUP);
  EXPECT_EQ(compose_tspl("Café", rows, with_mode(DEFAULT_LABEL_SETUP, NonAsciiText::utf8)), before);
  EXPECT_NE(before.find("TEXT 16,24,\"2\",0,1,1,\"Crème brûlée\"\r\n"), std::string::npos);
  EXPECT_EQ(before.find("BITMAP"), std::string::npos);
}

// In "image" mode, each non-ASCII shop or name TEXT becomes one BITMAP at its position, of its
// declared size, cut at the label's right edge; every other command stays as it was.
TEST(TextPictures, NonAsciiLinesBecomeBitmapsInPlace) {
  const std::string long_name(60, 'W');
  const std::vector<LabelRow> rows = {row("Crème brûlée", "Ж-1", 2), row("Tea"), row("Ωmega " + long_name)};
  const LabelSetupJson setup{.labelWmm = 30, .cols = 2};
  const auto text = commands_of(compose_tspl("Café", rows, setup));
  const auto picture = commands_of(compose_tspl("Café", rows, with_mode(setup, NonAsciiText::image)));
  ASSERT_EQ(text.size(), picture.size());
  const std::int64_t max_width = 30 * 8 - 16;
  int bitmaps = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::string& was = text[i].head;
    const bool replaced = was.starts_with("TEXT ") && was.find(",\"2\",") != std::string::npos &&
                          (was.find("Café") != std::string::npos || was.find("Crème") != std::string::npos ||
                           was.find("Ωmega") != std::string::npos);
    if (!replaced) {
      EXPECT_EQ(picture[i].head, was);  // the barcode and code line keep their bytes too
      continue;
    }
    ++bitmaps;
    const std::string at = was.substr(5, was.find(",\"") - 5);  // "x,y"
    ASSERT_TRUE(picture[i].head.starts_with("BITMAP " + at + ",")) << picture[i].head << " for " << was;
    std::int64_t width_bytes = 0, height = 0, mode = 0;
    const char* p = picture[i].head.data() + 8 + at.size();
    p = std::from_chars(p, p + 8, width_bytes).ptr + 1;
    p = std::from_chars(p, p + 8, height).ptr + 1;
    std::from_chars(p, p + 8, mode);
    EXPECT_EQ(height, TEXT_PICTURE_HEIGHT_DOTS);
    EXPECT_EQ(mode, 1);
    EXPECT_GT(width_bytes, 0);
    EXPECT_LE(width_bytes, (max_width + 7) / 8) << "not cut at the label's edge: " << was;
    EXPECT_EQ(picture[i].data.size(), static_cast<std::size_t>(width_bytes * height));
    EXPECT_NE(picture[i].data.find_first_not_of('\xFF'), std::string::npos) << "no ink for " << was;
  }
  EXPECT_EQ(bitmaps, 4 + 3);  // the shop on four labels, three non-ASCII names (the last cut at the edge)
}

TEST(TextPictures, PiecesAndTheWholeJobAgree) {
  std::vector<LabelRow> rows;
  for (int i = 0; i < 300; ++i) rows.push_back(row("Пельмени №" + std::to_string(i % 7), "P-" + std::to_string(i), 3));
  const auto setup = with_mode(DEFAULT_LABEL_SETUP, NonAsciiText::image);
  std::string pieces;
  int count = 0;
  compose_tspl_in_pieces("Магазин", rows, setup, [&](std::string_view piece) {
    pieces += piece;
    ++count;
  });
  EXPECT_EQ(pieces, compose_tspl("Магазин", rows, setup));
  EXPECT_GT(count, 1);
}

// The size check draws a job's pictures; writing and previewing the checked job use those, so each
// distinct non-ASCII text is drawn once however often it is printed.
TEST(TextPictures, EachDistinctTextIsDrawnOncePerJob) {
  std::vector<LabelRow> rows = {row("Пельмени", "P-1", 5), row("Tea"), row("Пельмени", "P-2", 2), row("寿司")};
  rows[1].shopName = "Ωmega";
  rows[3].shopName = "Café";  // the job's own shop
  for (int i = 0; i < 400; ++i) rows.push_back(row("寿司", "S-" + std::to_string(i), 3));  // past the previewed strips
  const PrintBody body{.shop = "Café", .rows = rows, .setup = with_mode(DEFAULT_LABEL_SETUP, NonAsciiText::image)};
  constexpr std::uint64_t DISTINCT = 4;  // Café, Пельмени, Ωmega, 寿司

  const std::uint64_t before = TextLineDrawer::lines_drawn();
  const auto job = check_label_job(body);
  ASSERT_TRUE(job) << job.error();
  EXPECT_EQ(TextLineDrawer::lines_drawn() - before, DISTINCT) << "checking the job";
  std::string written;
  write_label_job(*job, [&written](std::string_view piece) { written += piece; });
  EXPECT_EQ(render_label_job_preview(*job).strips, 403u);  // 1,209 labels, three a strip
  EXPECT_EQ(TextLineDrawer::lines_drawn() - before, DISTINCT) << "writing or previewing drew again";

  EXPECT_EQ(written.size(), job->size.bytes);
  EXPECT_EQ(written, compose_tspl("Café", rows, *body.setup));
  EXPECT_NE(written.find("BITMAP"), std::string::npos);
}

// A preview shows at most 100 strips: only the texts on those are drawn, however many the job
// names, while the job is still checked against the size limit as for print.
TEST(TextPictures, APreviewDrawsOnlyTheTextsItShows) {
  std::vector<LabelRow> rows;
  for (int i = 0; i < 200; ++i) rows.push_back(row("Пельмени " + std::to_string(i), "P-" + std::to_string(i), 48));
  const PrintBody body{.shop = "Shop", .rows = rows, .setup = with_mode(DEFAULT_LABEL_SETUP, NonAsciiText::image)};
  const std::uint64_t before = TextLineDrawer::lines_drawn();
  const auto job = check_label_job_to_preview(body);
  ASSERT_TRUE(job) << job.error();
  EXPECT_EQ(TextLineDrawer::lines_drawn(), before) << "checking the job drew";
  const TsplPreview preview = render_label_job_preview(*job);
  EXPECT_EQ(preview.strips, 3'200u);  // 9,600 labels, three a strip
  EXPECT_EQ(preview.strips_drawn, 100);
  // 300 labels of 48 a row: the names of 7 rows.
  EXPECT_EQ(TextLineDrawer::lines_drawn() - before, 7u);

  // The same picture as the job's whole text, drawn with every picture.
  const auto checked = check_label_job(body);
  ASSERT_TRUE(checked) << checked.error();
  std::string text;
  write_label_job(*checked, [&text](std::string_view piece) { text += piece; });
  const TsplPreview whole = render_tspl_preview(text);
  EXPECT_TRUE(preview.image.pixels == whole.image.pixels);
  EXPECT_EQ(preview.skipped, whole.skipped);
  EXPECT_GE(job->size.bytes, checked->size.bytes) << "the bound is below the job";

  // Past the limit the refusal is the one print gives.
  std::vector<LabelRow> many(3000, row("Пельмени", "P-1", 48));
  const PrintBody too_many{.rows = many, .setup = body.setup};
  EXPECT_EQ(check_label_job_to_preview(too_many).error(), check_label_job(too_many).error());
}

// Sample names with what makes a line tall: accents and descenders, the marks above and below
// Thai and Devanagari letters, Arabic dots, CJK's full-height glyphs.
const std::vector<std::string> SAMPLE_NAMES = {
    "Crème brûlée façon Zürich", "Пельмени домашние", "Ελληνικός καφές", "حلويات عربية",
    "חלה מתוקה",                  "寿司セット",       "ข้าวเหนียวมะม่วง", "पनीर टिक्का"};

// The first and one-past-last rows of a BITMAP's data that hold a printing dot (-1, -1: none).
std::pair<std::int64_t, std::int64_t> inked_rows(const std::string& data, std::int64_t width_bytes) {
  std::int64_t first = -1, last = -1;
  for (std::int64_t y = 0; y * width_bytes < static_cast<std::int64_t>(data.size()); ++y)
    if (data.substr(static_cast<std::size_t>(y * width_bytes), static_cast<std::size_t>(width_bytes))
            .find_first_not_of('\xFF') != std::string::npos) {
      if (first < 0) first = y;
      last = y + 1;
    }
  return {first, last};
}

// Each shop and name picture keeps its ink between its own y and the y of the next line on its
// label (the next command at its x, or the barcode's 4 dots left of it), in every script, with
// and without a shop line.
TEST(TextPictures, LinesKeepTheirInkInTheirBands) {
  const std::vector<std::string> shops = {"Épicerie Jülich", "متجر الزيتون", "מאפיית יוסי", "บ้านขนม"};
  std::vector<LabelRow> rows;
  for (std::size_t i = 0; i < SAMPLE_NAMES.size(); ++i) {
    rows.push_back(row(SAMPLE_NAMES[i], "P-" + std::to_string(i)));
    rows.back().shopName = shops[i % shops.size()];
  }
  for (const bool show_shop : {true, false}) {
    LabelSetupJson setup = with_mode(DEFAULT_LABEL_SETUP, NonAsciiText::image);
    setup.showShop = show_shop;
    std::multimap<std::int64_t, std::int64_t> line_ys;  // x -> y of each command
    struct Picture {
      std::int64_t x, y, top, end;
    };
    std::vector<Picture> pictures;
    for (const Command& c : commands_of(compose_tspl("Shop", rows, setup))) {
      std::int64_t n[4] = {};
      const std::size_t at = c.head.find(' ');
      if (at == std::string::npos) continue;
      const char* p = c.head.data() + at + 1;
      for (auto& v : n) p = std::from_chars(p, c.head.data() + c.head.size(), v).ptr + 1;
      if (!c.head.starts_with("BITMAP ") && !c.head.starts_with("TEXT ") && !c.head.starts_with("BARCODE ")) continue;
      line_ys.emplace(c.head.starts_with("BARCODE ") ? n[0] + 4 : n[0], n[1]);
      if (!c.head.starts_with("BITMAP ")) continue;
      EXPECT_EQ(n[3], LABEL_LINE_PITCH_DOTS);
      const auto [top, end] = inked_rows(c.data, n[2]);
      pictures.push_back({n[0], n[1], top, end});
    }
    ASSERT_EQ(pictures.size(), SAMPLE_NAMES.size() * (show_shop ? 2 : 1));
    for (const Picture& picture : pictures) {
      std::int64_t next = INT64_MAX;
      for (auto [it, end] = line_ys.equal_range(picture.x); it != end; ++it)
        if (it->second > picture.y) next = std::min(next, it->second);
      ASSERT_NE(next, INT64_MAX) << "no line below the picture at " << picture.x << "," << picture.y;
      EXPECT_EQ(next - picture.y, LABEL_LINE_PITCH_DOTS);
      EXPECT_GE(picture.top, 0) << "no ink at " << picture.x << "," << picture.y;
      EXPECT_LE(picture.y + picture.end, next) << "ink in the next line's band at " << picture.x << "," << picture.y;
      // Fitting the band must not shrink a line past reading.
      EXPECT_GE(picture.end - picture.top, 9) << "squashed at " << picture.x << "," << picture.y;
    }
  }
}

// Whether a code point is a combining mark of the Thai or Devanagari letters before it.
bool is_thai_or_devanagari_mark(char32_t cp) {
  return cp == 0x0E31 || (cp >= 0x0E34 && cp <= 0x0E3A) || (cp >= 0x0E47 && cp <= 0x0E4E) ||
         (cp >= 0x0900 && cp <= 0x0903) || (cp >= 0x093A && cp <= 0x094F) || (cp >= 0x0951 && cp <= 0x0957) ||
         (cp >= 0x0962 && cp <= 0x0963);
}

// A line a little too wide is drawn narrower and whole; a much longer one keeps its beginning in
// reading order, cut between graphemes, with "…", and is narrowed no further than the floor.
TEST(TextPictures, LongLinesAreNarrowedThenCutAtTheirEnd) {
  TextLineDrawer drawer;
  const std::string latin = "Crème brûlée façon Zürich";
  const std::int32_t natural = drawer.draw(latin, 2000).bitmap.width_bytes * 8;
  ASSERT_GT(natural, 100);
  const DrawnTextLine narrowed = drawer.draw(latin, natural * 85 / 100);
  EXPECT_EQ(narrowed.text, latin);
  EXPECT_LT(narrowed.narrowing, 0.9);
  EXPECT_GE(narrowed.narrowing, 0.8);
  EXPECT_LE(narrowed.bitmap.width_bytes, (natural * 85 / 100 + 7) / 8);

  const std::string ellipsis = "…";
  for (const std::string name : {"زيت XQ7429 زيتون بكر ممتاز من جبال لبنان عبوة كبيرة",
                                 "寿司セット特上にぎり盛り合わせ大トロ中トロ穴子いくらうに甘エビ玉子",
                                 "ข้าวเหนียวมะม่วงน้ำกะทิสดหอมหวานมันอร่อยที่สุดในโลก",
                                 "पनीर टिक्का मसाला स्पेशल घर का बना स्वादिष्ट भोजन"}) {
    for (const std::int32_t room : {200, 120, 61}) {
      const DrawnTextLine line = drawer.draw(name, room);
      ASSERT_TRUE(line.text.ends_with(ellipsis)) << name << " in " << room << ": " << line.text;
      const std::string kept = line.text.substr(0, line.text.size() - ellipsis.size());
      EXPECT_GT(kept.size(), room > 100 ? 6u : 0u) << name << " in " << room;
      ASSERT_TRUE(name.starts_with(kept)) << name << " in " << room << ": " << line.text;
      char32_t next = 0;
      decode_utf8(name, kept.size(), next);
      EXPECT_FALSE(is_thai_or_devanagari_mark(next)) << "cut before a mark: " << line.text;
      EXPECT_GE(line.narrowing, TEXT_PICTURE_MIN_NARROWING - 0.01) << line.text;
      EXPECT_LE(line.bitmap.width_bytes, (room + 7) / 8) << line.text;
    }
  }
  EXPECT_TRUE(drawer.draw("زيت XQ7429 زيتون بكر ممتاز من جبال لبنان عبوة كبيرة", 272).text.starts_with("زيت XQ7429"));
}

// Line and paragraph separators are drawn as spaces: the text after one stays on the line.
TEST(TextPictures, SeparatorsAreDrawnAsSpaces) {
  TextPictures pictures(400, MAX_TEXT_CHARS);
  const TextPicture* spaced = pictures.picture("Crème brûlée");
  ASSERT_NE(spaced, nullptr);
  for (const std::string separator : {"\u2028", "\u2029", "\u0085", "\n", "\x1E"}) {
    const TextPicture* picture = pictures.picture("Crème" + separator + "brûlée");
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->width_bytes, spaced->width_bytes);
    EXPECT_EQ(picture->ink_top, spaced->ink_top);
    EXPECT_EQ(picture->ink, spaced->ink) << "separator U+" << std::hex << static_cast<int>(separator.back());
  }
}

TEST(TextPictures, ParagraphDirectionComesFromTheFirstStrongCharacter) {
  const std::pair<std::string, TextDirection> cases[] = {
      {"Crème", TextDirection::left_to_right},          {"زيت XQ7429", TextDirection::right_to_left},
      {"XQ7429 زيت", TextDirection::left_to_right},     {"12 «חלה»", TextDirection::right_to_left},
      {"(٣) حلويات", TextDirection::right_to_left},      {"- 寿司 חלה", TextDirection::left_to_right},
      {"\u2067abc\u2069 שלום", TextDirection::right_to_left}, {"\u200Fabc", TextDirection::right_to_left},
      {"42 ...", TextDirection::left_to_right},          {"", TextDirection::left_to_right}};
  for (const auto& [text, direction] : cases) EXPECT_EQ(paragraph_direction(text), direction) << text;
}

// A right-to-left line reads from the right: "زيت XQ7429" shows its Latin code at the left end,
// just as the left-to-right "XQ7429 زيت" does. (Where the Arabic word starts may differ by a dot,
// so the two are compared over the code's columns.)
TEST(TextPictures, RightToLeftLinesReadFromTheRight) {
  TextLineDrawer drawer;
  const TextBitmap mixed = drawer.draw("زيت XQ7429", 1000).bitmap;
  const TextBitmap left_to_right = drawer.draw("XQ7429 زيت", 1000).bitmap;
  const std::int32_t code_bytes = drawer.draw("XQ7429", 1000).bitmap.width_bytes - 1;
  ASSERT_GT(code_bytes, 2);
  ASSERT_EQ(mixed.height, left_to_right.height);
  ASSERT_GT(mixed.width_bytes, code_bytes);
  ASSERT_GT(left_to_right.width_bytes, code_bytes);
  for (std::int32_t y = 0; y < mixed.height; ++y) {
    const auto row = [&](const TextBitmap& b) {
      const auto from = b.rows.begin() + static_cast<std::ptrdiff_t>(y) * b.width_bytes;
      return std::vector<std::uint8_t>(from, from + code_bytes);
    };
    EXPECT_EQ(row(mixed), row(left_to_right)) << "row " << y;
  }
}

TEST(TextPictures, PackingThresholdsAndPadsRows) {
  TextCoverage coverage{.width = 10, .height = 2, .levels = {}};
  coverage.levels = {255, 128, 127, 0, 0, 0, 0, 0, 0, 255,  //
                     0,   0,   0,   0, 0, 0, 0, 0, 0, 0};
  const TextBitmap bitmap = pack_text_coverage(coverage);
  EXPECT_EQ(bitmap.width_bytes, 2);
  EXPECT_EQ(bitmap.height, 2);
  // 0 bits print: dots 0, 1 and 9 of the first row; the padding dots stay blank.
  EXPECT_EQ(bitmap.rows, (std::vector<std::uint8_t>{0x3F, 0xBF, 0xFF, 0xFF}));
  EXPECT_TRUE(pack_text_coverage(TextCoverage{}).empty());
}

}  // namespace
}  // namespace zelk
