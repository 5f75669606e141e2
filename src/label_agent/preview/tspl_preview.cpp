#include "label_agent/preview/tspl_preview.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>

#include "label_agent/preview/code128.h"
#include "label_agent/preview/code_page.h"
#include "label_agent/preview/label_font.h"
#include "label_agent/preview/tspl_reader.h"
#include "label_agent/labels/tspl.h"
#include "support/text.h"

namespace zelk {
namespace {

// Before any SIZE or GAP: the composer's default strip, 118 mm x 25 mm with 2 mm gaps.
constexpr std::int64_t DEFAULT_WIDTH = 118 * DOTS_PER_MM;
constexpr std::int64_t DEFAULT_HEIGHT = 25 * DOTS_PER_MM;
constexpr std::int64_t DEFAULT_GAP = 2 * DOTS_PER_MM;
constexpr std::int64_t MIN_GAP_BAND = 2;  // strips on gapless media still show where they part
constexpr std::int64_t MAX_MULTIPLIER = 10;
constexpr std::int64_t MAX_MODULE_DOTS = 10;
constexpr FontCell READABLE_CELL{8, 12};  // the barcode's human-readable line
constexpr std::int64_t READABLE_GAP = 2;  // dots between the bars and that line
constexpr FontCell NOTE_CELL{12, 20};     // the line under the last strip
constexpr std::int64_t NOTE_PADDING = 4;
constexpr std::size_t MAX_SKIPPED = 20;
constexpr std::size_t MAX_SKIPPED_CHARS = 24;
constexpr std::size_t MAX_CODE_PAGE_TEXTS = 20;
constexpr std::size_t MAX_CODE_PAGE_TEXT_CHARS = 48;  // characters; a byte that is not UTF-8 counts as one

struct Rect {
  std::int64_t x0, y0, x1, y1;  // half-open
};

// One strip's dots: 1 where the head prints.
class Canvas {
 public:
  Canvas(std::int64_t width, std::int64_t height)
      : width_(width), height_(height), ink_(static_cast<std::size_t>(width * height), 0) {}
  std::int64_t width() const { return width_; }
  std::int64_t height() const { return height_; }
  const std::vector<std::uint8_t>& ink() const { return ink_; }
  void clear() { std::fill(ink_.begin(), ink_.end(), 0); }
  bool touches(const Rect& r) const { return r.x1 > 0 && r.y1 > 0 && r.x0 < width_ && r.y0 < height_; }
  void fill(const Rect& r) {
    const std::int64_t x0 = std::max<std::int64_t>(r.x0, 0), x1 = std::min(r.x1, width_);
    const std::int64_t y0 = std::max<std::int64_t>(r.y0, 0), y1 = std::min(r.y1, height_);
    if (x0 >= x1) return;
    for (std::int64_t y = y0; y < y1; ++y)
      std::fill(ink_.begin() + y * width_ + x0, ink_.begin() + y * width_ + x1, std::uint8_t{1});
  }
  void set(std::int64_t x, std::int64_t y) {
    if (x >= 0 && y >= 0 && x < width_ && y < height_) ink_[static_cast<std::size_t>(y * width_ + x)] = 1;
  }
  // One dot of a BITMAP in its mode: 0 overwrites (ink or paper), 1 adds ink, 2 flips on ink.
  void combine(std::int64_t x, std::int64_t y, bool ink, std::int64_t mode) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
    std::uint8_t& dot = ink_[static_cast<std::size_t>(y * width_ + x)];
    if (mode == 0) dot = ink ? 1 : 0;
    else if (mode == 1) dot |= ink ? 1 : 0;
    else dot ^= ink ? 1 : 0;
  }

 private:
  std::int64_t width_, height_;
  std::vector<std::uint8_t> ink_;
};

// A command's own frame: u runs along its text or bars and v across them, from the reference
// point (x, y). The frame is turned clockwise by the rotation about that point, as TSPL turns
// TEXT and BARCODE.
struct Frame {
  std::int64_t x, y;
  int rotation;  // 0, 90, 180 or 270

  // The dot that the frame's dot (u, v) lands on.
  std::pair<std::int64_t, std::int64_t> dot(std::int64_t u, std::int64_t v) const {
    switch (rotation) {
      case 90: return {x - 1 - v, y + u};
      case 180: return {x - 1 - u, y - 1 - v};
      case 270: return {x + v, y - 1 - u};
      default: return {x + u, y + v};
    }
  }
  // The strip rectangle that the frame's rectangle [u0, u1) x [v0, v1) lands on.
  Rect rect(std::int64_t u0, std::int64_t v0, std::int64_t u1, std::int64_t v1) const {
    switch (rotation) {
      case 90: return {x - v1, y + u0, x - v0, y + u1};
      case 180: return {x - u1, y - v1, x - u0, y - v0};
      case 270: return {x + v0, y - u1, x + v1, y - u0};
      default: return {x + u0, y + v0, x + u1, y + v1};
    }
  }
  // Whether a rectangle further along u than r can still touch the canvas.
  bool more_can_follow(const Rect& r, const Canvas& canvas) const {
    switch (rotation) {
      case 90: return r.y1 < canvas.height();
      case 180: return r.x0 > 0;
      case 270: return r.y0 > 0;
      default: return r.x1 < canvas.width();
    }
  }
};

std::optional<int> rotation_of(const TsplArgument& argument) {
  const auto r = tspl_integer(argument);
  if (r && (*r == 0 || *r == 90 || *r == 180 || *r == 270)) return static_cast<int>(*r);
  return std::nullopt;
}

std::optional<std::int64_t> in_range(const TsplArgument& argument, std::int64_t lo, std::int64_t hi) {
  const auto v = tspl_integer(argument);
  if (v && *v >= lo && *v <= hi) return v;
  return std::nullopt;
}

// Positions beyond the 32-bit range are not drawn: they cannot land on a label anyway.
std::optional<std::int64_t> position(const TsplArgument& argument) {
  return in_range(argument, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max());
}

// The Unicode scalars of a text; a byte that is not UTF-8 counts as one U+FFFD.
std::vector<char32_t> characters(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    std::size_t len = decode_utf8(text, i, cp);
    if (len == 0) {
      cp = 0xFFFD;
      len = 1;
    }
    out.push_back(cp);
    i += len;
  }
  return out;
}

// The characters, of `count` in cells of cell_w x cell_h dots along u from (u0, v0) of the frame,
// whose cells touch the canvas: [first, last). Cells lie in a row along u, so those are adjacent.
std::pair<std::size_t, std::size_t> cells_on_canvas(const Canvas& canvas, const Frame& frame, std::int64_t u0,
                                                    std::int64_t v0, std::size_t count, std::int64_t cell_w,
                                                    std::int64_t cell_h) {
  std::size_t first = count;
  for (std::size_t i = 0; i < count; ++i) {
    const std::int64_t u = u0 + static_cast<std::int64_t>(i) * cell_w;
    const Rect cell = frame.rect(u, v0, u + cell_w, v0 + cell_h);
    if (canvas.touches(cell)) {
      if (first == count) first = i;
    } else if (first != count) {
      return {first, i};
    } else if (!frame.more_can_follow(cell, canvas)) {
      break;
    }
  }
  return {first, count};
}

// Draws the characters in cells of cell_w x cell_h dots along u, from (u0, v0) of the frame.
void draw_text(Canvas& canvas, GlyphRasteriser& glyphs, const Frame& frame, std::int64_t u0, std::int64_t v0,
               const std::vector<char32_t>& text, std::int64_t cell_w, std::int64_t cell_h) {
  const auto [first, last] = cells_on_canvas(canvas, frame, u0, v0, text.size(), cell_w, cell_h);
  for (std::size_t i = first; i < last; ++i) {
    const std::int64_t u = u0 + static_cast<std::int64_t>(i) * cell_w;
    const GlyphInk& ink = glyphs.glyph(text[i], static_cast<int>(cell_w), static_cast<int>(cell_h));
    for (int gy = 0; gy < ink.height; ++gy)
      for (int gx = 0; gx < ink.width; ++gx)
        if (ink.dots[static_cast<std::size_t>(gy) * ink.width + gx]) {
          const auto [x, y] = frame.dot(u + gx, v0 + gy);
          canvas.set(x, y);
        }
  }
}

// The dots that drawing the text visits: the whole cell of every character on the canvas.
std::int64_t text_cost(const Canvas& canvas, const Frame& frame, std::int64_t u0, std::int64_t v0, std::size_t count,
                       std::int64_t cell_w, std::int64_t cell_h) {
  const auto [first, last] = cells_on_canvas(canvas, frame, u0, v0, count, cell_w, cell_h);
  return static_cast<std::int64_t>(last - first) * cell_w * cell_h;
}

// The dots a filled rectangle sets on the canvas.
std::int64_t fill_cost(const Canvas& canvas, const Rect& r) {
  const std::int64_t w = std::min(r.x1, canvas.width()) - std::max<std::int64_t>(r.x0, 0);
  const std::int64_t h = std::min(r.y1, canvas.height()) - std::max<std::int64_t>(r.y0, 0);
  return w > 0 && h > 0 ? w * h : 0;
}

// How far along u a run of `length` dots starts for an alignment: 0 and 1 left, 2 centre, 3 right.
std::int64_t aligned_start(std::int64_t alignment, std::int64_t length) {
  if (alignment == 2) return -(length / 2);
  if (alignment == 3) return -length;
  return 0;
}

struct PrintedStrip {
  std::shared_ptr<const std::vector<std::uint8_t>> ink;
  std::int64_t width, height, gap;
};

class Renderer {
 public:
  // Reads the whole commands of what has come so far; a command cut off at the piece's end (a
  // line without its end, or a BITMAP without all its rows, whose rows may hold CR and LF bytes)
  // waits for the next piece.
  void add(std::string_view piece) {
    if (unread_.empty()) {
      unread_.assign(piece.substr(read(piece, true)));
    } else {
      unread_ += piece;
      unread_.erase(0, read(unread_, true));
    }
  }

  TsplPreview finish(std::optional<std::uint64_t> strips) {
    read(unread_, false);
    unread_.clear();
    if (strips) result_.strips = *strips;
    result_.image = compose();
    return std::move(result_);
  }

  // Whether drawing still shows: not once the picture holds all the strips it can.
  bool drawing() const { return result_.strips_drawn < MAX_PREVIEW_STRIPS && !full_; }

 private:
  // Carries out the commands of the text; gives the bytes read (all of them unless more follows).
  std::size_t read(std::string_view text, bool more_follows) {
    TsplReader reader(text, more_follows);
    while (reader.next(command_))
      if (!command_.well_formed || !apply(command_)) skip(command_.keyword);
    return reader.consumed();
  }

  // Takes the dots a drawing command is about to draw from the job's budget; false, for this
  // command and every later one, once they do not fit.
  bool spend(std::int64_t dots) {
    if (dots > dots_left_) dots_left_ = -1;
    if (dots_left_ < 0) return false;
    dots_left_ -= dots;
    result_.dots_drawn += dots;
    return true;
  }

  // Carries out one command; false when it is left out of the picture.
  bool apply(const TsplCommand& c) {
    const auto& a = c.arguments;
    if (c.is("SIZE")) return size(a);
    if (c.is("GAP")) return gap(a);
    if (c.is("DIRECTION")) return direction(a);
    if (c.is("CLS")) {
      if (canvas_ && drawing()) canvas_->clear();
      return true;
    }
    if (c.is("TEXT")) return text(a);
    if (c.is("BARCODE")) return barcode(a);
    if (c.is("BITMAP")) return bitmap(a);
    if (c.is("PRINT")) return print(a);
    return false;
  }

  bool size(const std::vector<TsplArgument>& a) {
    if (a.empty() || a.size() > 2) return false;
    const auto w = tspl_length_dots(a[0]);
    const auto h = a.size() == 2 ? tspl_length_dots(a[1]) : std::optional<std::int64_t>(height_);
    if (!w || !h || *w < 1 || *h < 1 || *w > MAX_PREVIEW_STRIP_DOTS || *h > MAX_PREVIEW_STRIP_DOTS) return false;
    if (*w != width_ || *h != height_) {
      width_ = *w;
      height_ = *h;
      canvas_.reset();
    }
    return true;
  }

  bool gap(const std::vector<TsplArgument>& a) {
    if (a.size() != 2) return false;
    const auto m = tspl_length_dots(a[0]);
    if (!m || !tspl_length_dots(a[1]) || *m < 0 || *m > MAX_PREVIEW_STRIP_DOTS) return false;
    gap_ = *m;
    return true;
  }

  bool direction(const std::vector<TsplArgument>& a) {
    if (a.empty() || a.size() > 2 || !in_range(a[0], 0, 1)) return false;
    const auto mirror = a.size() == 2 ? in_range(a[1], 0, 1) : std::optional<std::int64_t>(0);
    if (!mirror) return false;
    mirror_ = *mirror == 1;
    return true;
  }

  // TEXT x,y,"font",rotation,x-multiplier,y-multiplier,[alignment,]"content"
  bool text(const std::vector<TsplArgument>& a) {
    if (a.size() != 7 && a.size() != 8) return false;
    const auto x = position(a[0]), y = position(a[1]);
    const auto cell = builtin_font_cell(a[2].text);
    const auto rotation = rotation_of(a[3]);
    const auto xm = in_range(a[4], 1, MAX_MULTIPLIER), ym = in_range(a[5], 1, MAX_MULTIPLIER);
    const auto alignment = a.size() == 8 ? in_range(a[6], 0, 3) : std::optional<std::int64_t>(0);
    const TsplArgument& content = a.back();
    if (!x || !y || !a[2].quoted || !cell || !rotation || !xm || !ym || !alignment || !content.quoted) return false;
    if (!drawing()) return true;
    const bool code_page = std::any_of(content.text.begin(), content.text.end(),
                                       [](char ch) { return static_cast<unsigned char>(ch) >= 0x80; });
    if (code_page) note_code_page_text(content.text);
    const auto chars = code_page ? code_page_437_characters(content.text) : characters(content.text);
    const std::int64_t cell_w = cell->width * *xm, cell_h = cell->height * *ym;
    const Frame frame{*x, *y, *rotation};
    const std::int64_t start = aligned_start(*alignment, cell_w * static_cast<std::int64_t>(chars.size()));
    if (!spend(text_cost(canvas(), frame, start, 0, chars.size(), cell_w, cell_h))) return false;
    draw_text(canvas(), glyphs_, frame, start, 0, chars, cell_w, cell_h);
    return true;
  }

  // BARCODE x,y,"128",height,human readable,rotation,narrow,wide,[alignment,]"content"
  bool barcode(const std::vector<TsplArgument>& a) {
    if (a.size() != 9 && a.size() != 10) return false;
    const auto x = position(a[0]), y = position(a[1]);
    const auto height = in_range(a[3], 1, MAX_PREVIEW_STRIP_DOTS);
    const auto readable = in_range(a[4], 0, 3);
    const auto rotation = rotation_of(a[5]);
    const auto narrow = in_range(a[6], 1, MAX_MODULE_DOTS);
    const auto wide = in_range(a[7], 1, MAX_MODULE_DOTS);  // Code 128 has no wide bars: read, not used
    const auto alignment = a.size() == 10 ? in_range(a[8], 0, 3) : std::optional<std::int64_t>(0);
    const TsplArgument& content = a.back();
    if (!x || !y || !a[2].quoted || a[2].text != "128" || !height || !readable || !rotation || !narrow || !wide ||
        !alignment || !content.quoted)
      return false;
    const auto symbols = code128_symbols(content.text);
    if (!symbols) return false;
    if (!drawing()) return true;

    const auto widths = code128_widths(*symbols);
    std::int64_t modules = 0;
    for (const auto w : widths) modules += w;
    const std::int64_t length = modules * *narrow;
    const std::int64_t start = aligned_start(*alignment, length);
    const Frame frame{*x, *y, *rotation};
    Canvas& strip = canvas();
    std::vector<Rect> bars;
    std::int64_t cost = 0;
    std::int64_t u = start;
    for (std::size_t i = 0; i < widths.size(); ++i) {
      const std::int64_t w = widths[i] * *narrow;
      if (i % 2 == 0) {
        bars.push_back(frame.rect(u, 0, u + w, *height));
        cost += fill_cost(strip, bars.back());
      }
      u += w;
    }
    std::vector<char32_t> chars;
    std::int64_t text_start = 0;
    if (*readable != 0) {
      chars = characters(content.text);
      const std::int64_t text_length = READABLE_CELL.width * static_cast<std::int64_t>(chars.size());
      text_start = *readable == 1 ? start
                   : *readable == 2 ? start + (length - text_length) / 2
                                    : start + length - text_length;
      cost += text_cost(strip, frame, text_start, *height + READABLE_GAP, chars.size(), READABLE_CELL.width,
                        READABLE_CELL.height);
    }
    if (!spend(cost)) return false;

    for (const Rect& bar : bars) strip.fill(bar);
    if (*readable != 0)
      draw_text(strip, glyphs_, frame, text_start, *height + READABLE_GAP, chars, READABLE_CELL.width,
                READABLE_CELL.height);
    return true;
  }

  // BITMAP x,y,width in bytes,height,mode,raw rows: each row's bytes left to right, the top bit
  // first, a 0 bit printing a dot.
  bool bitmap(const std::vector<TsplArgument>& a) {
    if (a.size() != 6) return false;
    const auto x = position(a[0]), y = position(a[1]);
    const auto width = in_range(a[2], 1, MAX_PREVIEW_STRIP_DOTS), height = in_range(a[3], 1, MAX_PREVIEW_STRIP_DOTS);
    const auto mode = in_range(a[4], 0, 2);
    if (!x || !y || !width || !height || !mode || a[5].text.size() != static_cast<std::size_t>(*width * *height))
      return false;
    if (!drawing()) return true;
    Canvas& strip = canvas();
    // Only the part on the strip is visited and charged; a bitmap beside it costs nothing.
    const Rect on_strip{std::max<std::int64_t>(*x, 0), std::max<std::int64_t>(*y, 0),
                        std::min(*x + *width * 8, strip.width()), std::min(*y + *height, strip.height())};
    if (on_strip.x0 >= on_strip.x1 || on_strip.y0 >= on_strip.y1) return true;
    if (!spend(fill_cost(strip, on_strip))) return false;
    const auto* rows = reinterpret_cast<const unsigned char*>(a[5].text.data());
    for (std::int64_t py = on_strip.y0; py < on_strip.y1; ++py)
      for (std::int64_t px = on_strip.x0; px < on_strip.x1; ++px) {
        const std::int64_t dot = px - *x;
        const bool ink = (rows[(py - *y) * *width + dot / 8] & (0x80u >> (dot % 8))) == 0;
        strip.combine(px, py, ink, *mode);
      }
    return true;
  }

  void note_code_page_text(std::string_view text) {
    // Cut as the skipped names are, so that the list stays small whatever a job holds.
    std::size_t end = 0;
    for (std::size_t chars = 0; end < text.size() && chars < MAX_CODE_PAGE_TEXT_CHARS; ++chars) {
      char32_t cp = 0;
      end += std::max<std::size_t>(decode_utf8(text, end, cp), 1);
    }
    text = text.substr(0, end);
    auto& list = result_.code_page_texts;
    if (list.size() >= MAX_CODE_PAGE_TEXTS || std::find(list.begin(), list.end(), text) != list.end()) return;
    list.emplace_back(text);
  }

  // PRINT sets[,copies]: the strip as it stands, sets x copies times.
  bool print(const std::vector<TsplArgument>& a) {
    constexpr std::int64_t MAX = std::numeric_limits<std::int64_t>::max();
    if (a.empty() || a.size() > 2) return false;
    const auto sets = in_range(a[0], 1, MAX);
    const auto copies = a.size() == 2 ? in_range(a[1], 1, MAX) : std::optional<std::int64_t>(1);
    if (!sets || !copies) return false;
    const std::uint64_t count =
        static_cast<std::uint64_t>(*sets) > std::numeric_limits<std::uint64_t>::max() / static_cast<std::uint64_t>(*copies)
            ? std::numeric_limits<std::uint64_t>::max()
            : static_cast<std::uint64_t>(*sets) * static_cast<std::uint64_t>(*copies);
    result_.strips = count > std::numeric_limits<std::uint64_t>::max() - result_.strips
                         ? std::numeric_limits<std::uint64_t>::max()
                         : result_.strips + count;
    std::shared_ptr<const std::vector<std::uint8_t>> snapshot;
    for (std::uint64_t i = 0; i < count && drawing(); ++i) {
      const std::int64_t band = strips_.empty() ? 0 : std::max(strips_.back().gap, MIN_GAP_BAND);
      const std::int64_t width = std::max(picture_width_, width_);
      if (width * (picture_height_ + band + height_) > MAX_PREVIEW_PIXELS) {
        full_ = true;
        break;
      }
      if (!snapshot) snapshot = take_snapshot();
      strips_.push_back({snapshot, width_, height_, gap_});
      picture_width_ = width;
      picture_height_ += band + height_;
      ++result_.strips_drawn;
    }
    return true;
  }

  Canvas& canvas() {
    if (!canvas_) canvas_.emplace(width_, height_);
    return *canvas_;
  }

  std::shared_ptr<const std::vector<std::uint8_t>> take_snapshot() {
    auto ink = std::make_shared<std::vector<std::uint8_t>>(canvas().ink());
    if (mirror_)
      for (std::int64_t y = 0; y < height_; ++y) std::reverse(ink->begin() + y * width_, ink->begin() + (y + 1) * width_);
    return ink;
  }

  void skip(std::string_view keyword) {
    std::string name;
    for (const char c : keyword.substr(0, MAX_SKIPPED_CHARS))
      name += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c >= 0x21 && c <= 0x7E ? c : '?';
    auto& list = result_.skipped;
    if (std::find(list.begin(), list.end(), name) != list.end()) return;
    if (list.size() < MAX_SKIPPED) list.push_back(std::move(name));
    else if (list.size() == MAX_SKIPPED) list.push_back("...");
  }

  // The picture: the strips with their gap bands, then the note line when one is needed.
  PreviewImage compose() {
    std::string note;
    if (result_.strips == 0) {
      note = "This job prints no label";
    } else if (result_.strips > static_cast<std::uint64_t>(result_.strips_drawn)) {
      const std::uint64_t more = result_.strips - static_cast<std::uint64_t>(result_.strips_drawn);
      note = std::to_string(more) + (more == 1 ? " more strip" : " more strips") + " in this job, not shown";
    }
    const auto note_chars = characters(note);
    const std::int64_t note_height = note.empty() ? 0 : NOTE_CELL.height + 2 * NOTE_PADDING;
    const std::int64_t note_width = note.empty() ? 0 : NOTE_CELL.width * static_cast<std::int64_t>(note_chars.size()) + 2 * NOTE_PADDING;

    PreviewImage image;
    image.width = static_cast<int>(std::max(picture_width_, note_width));
    image.height = static_cast<int>(picture_height_ + note_height);
    image.pixels.assign(static_cast<std::size_t>(image.width) * image.height, PREVIEW_GREY);
    std::int64_t top = 0;
    for (std::size_t s = 0; s < strips_.size(); ++s) {
      const PrintedStrip& strip = strips_[s];
      if (s > 0) top += std::max(strips_[s - 1].gap, MIN_GAP_BAND);
      for (std::int64_t y = 0; y < strip.height; ++y) {
        const std::uint8_t* from = strip.ink->data() + y * strip.width;
        std::uint8_t* to = image.pixels.data() + (top + y) * image.width;
        for (std::int64_t x = 0; x < strip.width; ++x) to[x] = from[x] ? PREVIEW_INK : PREVIEW_PAPER;
      }
      top += strip.height;
    }
    if (!note.empty()) {
      Canvas line(image.width, note_height);
      draw_text(line, glyphs_, Frame{NOTE_PADDING, NOTE_PADDING, 0}, 0, 0, note_chars, NOTE_CELL.width, NOTE_CELL.height);
      for (std::size_t i = 0; i < line.ink().size(); ++i)
        if (line.ink()[i]) image.pixels[static_cast<std::size_t>(top) * image.width + i] = PREVIEW_INK;
    }
    return image;
  }

  TsplPreview result_;
  TsplCommand command_;
  std::string unread_;  // the start of a command whose end is in a later piece
  std::int64_t dots_left_ = MAX_PREVIEW_DRAWN_DOTS;  // below 0 once spent
  GlyphRasteriser glyphs_;
  std::int64_t width_ = DEFAULT_WIDTH, height_ = DEFAULT_HEIGHT, gap_ = DEFAULT_GAP;
  bool mirror_ = false;
  std::optional<Canvas> canvas_;
  std::vector<PrintedStrip> strips_;
  std::int64_t picture_width_ = 0, picture_height_ = 0;
  bool full_ = false;  // the pixel budget is spent
};

}  // namespace

struct TsplPreviewBuilder::State {
  Renderer renderer;
};

TsplPreviewBuilder::TsplPreviewBuilder() : state_(std::make_unique<State>()) {}
TsplPreviewBuilder::~TsplPreviewBuilder() = default;
void TsplPreviewBuilder::add(std::string_view piece) { state_->renderer.add(piece); }
bool TsplPreviewBuilder::drawing() const { return state_->renderer.drawing(); }
TsplPreview TsplPreviewBuilder::finish(std::optional<std::uint64_t> strips) {
  return state_->renderer.finish(strips);
}

TsplPreview render_tspl_preview(std::string_view tspl) {
  TsplPreviewBuilder builder;
  builder.add(tspl);
  return builder.finish();
}

}  // namespace zelk
