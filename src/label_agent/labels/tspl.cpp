#include "label_agent/labels/tspl.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <limits>

#include "label_agent/labels/text_picture.h"
#include "support/text.h"

namespace zelk {
namespace {

constexpr std::int64_t I32_MIN = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t I32_MAX = std::numeric_limits<std::int32_t>::max();

std::int32_t saturate_i32(std::int64_t v) { return static_cast<std::int32_t>(std::clamp(v, I32_MIN, I32_MAX)); }

// Rounded halves away from zero; NaN gives 0 and values beyond the range its ends.
std::int32_t round_to_i32(double v) {
  const double r = std::round(v);
  if (std::isnan(r)) return 0;
  if (r <= static_cast<double>(I32_MIN)) return static_cast<std::int32_t>(I32_MIN);
  if (r >= static_cast<double>(I32_MAX)) return static_cast<std::int32_t>(I32_MAX);
  return static_cast<std::int32_t>(r);
}

// Fixed notation of the largest double is 309 digits; sign, point and two decimals fit too.
using NumberBuffer = char[400];

// Where composed text goes. The composer is written once against this shape and run with three
// sinks: one that only counts the bytes, one that fills a string sized beforehand, and one that
// hands the text on in pieces.
//   sink += std::string_view / char
struct ByteCounter {
  std::size_t bytes = 0;
  ByteCounter& operator+=(std::string_view text) {
    bytes += text.size();
    return *this;
  }
  ByteCounter& operator+=(char) {
    ++bytes;
    return *this;
  }
};

// Collects the text and hands it to `write` whenever PIECE_BYTES or more have gathered, and the
// rest on flush().
class PieceSink {
 public:
  static constexpr std::size_t PIECE_BYTES = 64 * 1024;
  explicit PieceSink(const std::function<void(std::string_view)>& write) : write_(write) {
    buffer_.reserve(PIECE_BYTES + 1024);
  }
  PieceSink& operator+=(std::string_view text) {
    buffer_ += text;
    if (buffer_.size() >= PIECE_BYTES) flush();
    return *this;
  }
  PieceSink& operator+=(char c) {
    buffer_ += c;
    return *this;
  }
  void flush() {
    if (!buffer_.empty()) write_(buffer_);
    buffer_.clear();
  }

 private:
  const std::function<void(std::string_view)>& write_;
  std::string buffer_;
};

template <class Sink>
void append_integer(Sink& out, std::int64_t v) {
  char buf[24];
  out += std::string_view(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

// Shortest decimal that reads back as the same double, plain notation: 118, 50.8, -5.
std::string size_text(double v) {
  NumberBuffer buf;
  return std::string(buf, std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed).ptr);
}

// "Nu 120" for a whole rate (within 0.001), else "Nu 120.50": two decimals rounded from the
// exact binary value, ties to even.
std::string price_text(double rate) {
  const double whole = std::round(rate);
  NumberBuffer buf;
  const auto r = std::fabs(rate - whole) < 0.001
                     ? std::to_chars(buf, buf + sizeof buf, whole + 0.0, std::chars_format::fixed)  // + 0.0: no "-0"
                     : std::to_chars(buf, buf + sizeof buf, rate, std::chars_format::fixed, 2);
  return "Nu " + std::string(buf, r.ptr);
}

template <class Sink>
void append_text_command(Sink& out, std::int32_t x, std::int32_t y, char font, const std::string& text) {
  out += std::string_view("TEXT ");
  append_integer(out, x);
  out += ',';
  append_integer(out, y);
  out += std::string_view(",\"");
  out += font;
  out += std::string_view("\",0,1,1,\"");
  out += std::string_view(text);
  out += std::string_view("\"\r\n");
}

// A font "2" line: its picture when it has one, else the TEXT command.
template <class Sink>
void append_line(Sink& out, std::int32_t x, std::int32_t y, const std::string& text, const TextPicture* picture) {
  if (picture) append_bitmap_command(out, x, y, *picture);
  else append_text_command(out, x, y, '2', text);
}

// A row's texts, cleaned once for all its copies.
struct LabelTexts {
  std::string shop;  // empty: no shop line
  std::string name;
  std::string price;
  std::string barcode;  // empty: neither barcode nor code line
  const TextPicture* shop_picture = nullptr;  // sent instead of the shop or name TEXT when given
  const TextPicture* name_picture = nullptr;
};

struct Visibility {
  bool shop, name, price, barcode, code;
};

template <class Sink>
void append_label(Sink& out, const LabelTexts& texts, const Visibility& show, std::int32_t x) {
  // The shop and name lines are LABEL_LINE_PITCH_DOTS apart and from the line after them: each
  // line's band, which its picture keeps its ink in, ends where the next line starts.
  std::int32_t y = TOP_MARGIN_DOTS;
  if (show.shop && !texts.shop.empty()) {
    append_line(out, x, y, texts.shop, texts.shop_picture);
    y += LABEL_LINE_PITCH_DOTS;
  }
  if (show.name) {
    append_line(out, x, y, texts.name, texts.name_picture);
    y += LABEL_LINE_PITCH_DOTS;
  }
  if (show.price) {
    append_text_command(out, x, y, '2', texts.price);
    y += 18;
  }
  if (texts.barcode.empty()) return;
  if (show.barcode) {
    out += std::string_view("BARCODE ");
    append_integer(out, saturate_i32(std::int64_t{x} - 4));
    out += ',';
    append_integer(out, y);
    out += std::string_view(",\"128\",56,0,0,2,2,\"");
    out += std::string_view(texts.barcode);
    out += std::string_view("\"\r\n");
    y += 64;
  }
  if (show.code) append_text_command(out, x, y, '1', texts.barcode);
}

}  // namespace

std::string clean_tspl_text(std::string_view text) {
  std::string out;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size() && chars < MAX_TEXT_CHARS;) {
    char32_t cp = 0;
    std::size_t len = decode_utf8(text, i, cp);
    if (len == 0) {  // a stray byte counts as one character and passes as it is
      cp = static_cast<unsigned char>(text[i]);
      len = 1;
    }
    if (cp < 0x20 || cp == 0x7F) {
      out += ' ';
    } else if (cp == '\\') {
      out += '\\';
      if (++chars < MAX_TEXT_CHARS) out += '\\';
    } else if (cp == '"') {
      out += '\'';
    } else {
      out.append(text, i, len);
    }
    ++chars;
    i += len;
  }
  // A cut through a doubled backslash leaves an odd run at the end; its last one would escape
  // the closing quote.
  const std::size_t kept = out.find_last_not_of('\\');
  const std::size_t run = out.size() - (kept == std::string::npos ? 0 : kept + 1);
  if (run % 2 == 1) out.pop_back();
  return out;
}

namespace {

// The whole job, in order, into out.
template <class Sink>
void compose_into(Sink& out, std::string_view shop, std::span<const LabelRow> rows, const LabelSetupJson& setup,
                  TextPictures* pictures) {
  const double label_width = setup.labelWmm.value_or(38.0);
  const double gap = setup.gapHmm.value_or(2.0);
  const std::uint32_t cols = labels_per_strip(setup);
  const Visibility show{setup.showShop.value_or(true), setup.showName.value_or(true), setup.showPrice.value_or(true),
                        setup.showBarcode.value_or(true), setup.showCode.value_or(true)};
  const std::int64_t pitch = round_to_i32((label_width + gap) * DOTS_PER_MM);
  const std::string strip_head = "SIZE " + size_text(setup.pageWmm.value_or(118.0)) + " mm," +
                                 size_text(setup.pageHmm.value_or(25.0)) + " mm\r\nGAP 2 mm,0\r\nDIRECTION 1\r\nCLS\r\n";
  constexpr std::string_view STRIP_END = "PRINT 1,1\r\n";

  std::uint32_t column = 0;  // of the next label in the current strip
  for (const LabelRow& row : rows) {
    const std::string_view row_shop = row.shopName && !row.shopName->empty() ? std::string_view(*row.shopName) : shop;
    LabelTexts texts{clean_tspl_text(row_shop), clean_tspl_text(row.name), clean_tspl_text(price_text(row.rate)),
                     clean_tspl_text(row.barcode)};
    if (pictures) {  // the price text is always ASCII
      texts.shop_picture = pictures->picture(row_shop);
      texts.name_picture = pictures->picture(row.name);
    }
    const std::uint32_t copies = label_copies(row);
    for (std::uint32_t copy = 0; copy < copies; ++copy) {
      if (column == 0) out += std::string_view(strip_head);
      // column < 2^32 and |pitch| <= 2^31, so the product fits in 64 bits.
      append_label(out, texts, show, saturate_i32(LEFT_MARGIN_DOTS + column * pitch));
      if (++column == cols) {
        out += STRIP_END;
        column = 0;
      }
    }
  }
  if (column != 0) out += STRIP_END;
}

}  // namespace

namespace {

// How wide a line's picture may be: from the text's x to the label's right edge.
double picture_width_dots(const LabelSetupJson& setup) {
  return std::round(setup.labelWmm.value_or(38.0) * DOTS_PER_MM) - LEFT_MARGIN_DOTS;
}

}  // namespace

std::unique_ptr<TextPictures> text_pictures_for(const LabelSetupJson& setup) {
  if (setup.nonAsciiText.value_or(NonAsciiText::utf8) != NonAsciiText::image) return nullptr;
  return std::make_unique<TextPictures>(picture_width_dots(setup), MAX_TEXT_CHARS);
}

std::string compose_tspl(std::string_view shop, const std::vector<LabelRow>& rows, const LabelSetupJson& setup) {
  // Counting first costs a fraction of writing, and saves growing a text of hundreds of
  // megabytes step by step (each step a fresh allocation and a copy of all so far).
  auto pictures = text_pictures_for(setup);
  ByteCounter size;
  compose_into(size, shop, rows, setup, pictures.get());
  std::string out;
  out.reserve(size.bytes);
  compose_into(out, shop, rows, setup, pictures.get());
  return out;
}

void compose_tspl_in_pieces(std::string_view shop, std::span<const LabelRow> rows, const LabelSetupJson& setup,
                            TextPictures* pictures, const std::function<void(std::string_view)>& write) {
  PieceSink out(write);
  compose_into(out, shop, rows, setup, pictures);
  out.flush();
}

void compose_tspl_in_pieces(std::string_view shop, std::span<const LabelRow> rows, const LabelSetupJson& setup,
                            const std::function<void(std::string_view)>& write) {
  const auto pictures = text_pictures_for(setup);
  compose_tspl_in_pieces(shop, rows, setup, pictures.get(), write);
}

std::uint32_t label_copies(const LabelRow& row) { return std::clamp<std::uint32_t>(row.qty.value_or(1), 1, MAX_COPIES_PER_ROW); }

std::uint32_t labels_per_strip(const LabelSetupJson& setup) { return std::max<std::uint32_t>(setup.cols.value_or(3), 1); }

std::string_view label_job_shop(const PrintBody& body) { return body.shop ? std::string_view(*body.shop) : "Shop"; }

const LabelSetupJson& label_job_setup(const PrintBody& body) { return body.setup ? *body.setup : DEFAULT_LABEL_SETUP; }

namespace {

bool has_page_tspl(const PrintBody& body) { return body.tspl && !trim_white_space(*body.tspl).empty(); }
bool has_rows(const PrintBody& body) { return body.rows && !body.rows->empty(); }

std::string too_large(std::uint64_t size, std::string_view unit, std::uint64_t limit) {
  return "Label job too large: " + std::to_string(size) + " " + std::string(unit) + ", at most " + std::to_string(limit);
}

// The size of a body's job, drawing the pictures its setup asks for into `pictures` (kept empty
// for the page's tspl and for a job refused before its bytes are counted).
std::expected<LabelJobSize, std::string> size_job(const PrintBody& body, std::unique_ptr<TextPictures>& pictures) {
  LabelJobSize size;
  if (has_page_tspl(body)) {
    size.bytes = body.tspl->size();
  } else if (has_rows(body)) {
    for (const LabelRow& row : *body.rows) size.labels += label_copies(row);
    if (size.labels > MAX_JOB_LABELS) return std::unexpected(too_large(size.labels, "labels", MAX_JOB_LABELS));
    // Counting goes through the composer itself, so it cannot disagree with what is written; its
    // cost follows the labels, not the bytes. A picture's size is known only once it is drawn,
    // so in "image" mode this is where the job's texts are drawn.
    ByteCounter counter;
    pictures = text_pictures_for(label_job_setup(body));
    compose_into(counter, label_job_shop(body), *body.rows, label_job_setup(body), pictures.get());
    size.bytes = counter.bytes;
  } else {
    return std::unexpected("Need tspl or rows");
  }
  if (size.bytes > MAX_JOB_BYTES) return std::unexpected(too_large(size.bytes, "bytes", MAX_JOB_BYTES));
  return size;
}

void write_job(const PrintBody& body, TextPictures* pictures, const std::function<void(std::string_view)>& write) {
  if (has_page_tspl(body)) write(*body.tspl);
  else if (has_rows(body)) compose_tspl_in_pieces(label_job_shop(body), *body.rows, label_job_setup(body), pictures, write);
}

}  // namespace

std::expected<LabelJobSize, std::string> label_job_size(const PrintBody& body) {
  std::unique_ptr<TextPictures> pictures;
  return size_job(body, pictures);
}

std::expected<CheckedLabelJob, std::string> check_label_job(PrintBody body) {
  std::unique_ptr<TextPictures> pictures;
  const auto size = size_job(body, pictures);
  if (!size) return std::unexpected(size.error());
  return CheckedLabelJob{std::move(body), *size, std::move(pictures)};
}

std::expected<CheckedLabelJob, std::string> check_label_job_to_preview(PrintBody body) {
  const LabelSetupJson& setup = label_job_setup(body);
  const bool image = setup.nonAsciiText.value_or(NonAsciiText::utf8) == NonAsciiText::image;
  if (has_page_tspl(body) || !has_rows(body) || !image) return check_label_job(std::move(body));
  LabelJobSize bound;
  for (const LabelRow& row : *body.rows) bound.labels += label_copies(row);
  if (bound.labels > MAX_JOB_LABELS) return std::unexpected(too_large(bound.labels, "labels", MAX_JOB_LABELS));
  // Each line is either its TEXT command or a picture at most the widest a line holds: the two
  // jobs together are longer than the real one, whichever each line becomes.
  const auto widest = TextPictures::widest(picture_width_dots(setup), MAX_TEXT_CHARS);
  ByteCounter as_text, as_pictures;
  compose_into(as_text, label_job_shop(body), *body.rows, setup, nullptr);
  compose_into(as_pictures, label_job_shop(body), *body.rows, setup, widest.get());
  bound.bytes = as_text.bytes + as_pictures.bytes;
  if (bound.bytes > MAX_JOB_BYTES) return check_label_job(std::move(body));
  auto pictures = text_pictures_for(setup);
  return CheckedLabelJob{std::move(body), bound, std::move(pictures)};
}

void write_label_job(const CheckedLabelJob& job, const std::function<void(std::string_view)>& write) {
  write_job(job.body, job.pictures.get(), write);
}

std::expected<std::string, std::string> label_job_text(const PrintBody& body) {
  std::unique_ptr<TextPictures> pictures;
  const auto size = size_job(body, pictures);
  if (!size) return std::unexpected(size.error());
  if (has_page_tspl(body)) return *body.tspl;
  std::string out;
  out.reserve(size->bytes);
  compose_into(out, label_job_shop(body), *body.rows, label_job_setup(body), pictures.get());
  return out;
}

std::expected<void, std::string> write_label_job_text(const PrintBody& body,
                                                      const std::function<void(std::string_view)>& write) {
  std::unique_ptr<TextPictures> pictures;
  const auto size = size_job(body, pictures);
  if (!size) return std::unexpected(size.error());
  write_job(body, pictures.get(), write);
  return {};
}

}  // namespace zelk
