#include "label_agent/preview/tspl_reader.h"

#include <charconv>
#include <cmath>

#include "label_agent/labels/tspl.h"
#include "support/text.h"

namespace zelk {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

constexpr std::string_view ESCAPED_QUOTE = "\\[\"]";

// The quoted argument starting after the opening quote at rest[i]; i ends after the closing
// quote. False when there is none.
bool read_quoted(std::string_view rest, std::size_t& i, TsplArgument& argument, TsplCommand& command) {
  const std::size_t start = i;
  // Most arguments hold no escape: they are views of the line.
  while (i < rest.size() && rest[i] != '"' && rest[i] != '\\') ++i;
  if (i < rest.size() && rest[i] == '"') {
    argument.text = rest.substr(start, i - start);
    ++i;
    return true;
  }
  std::string decoded(rest.substr(start, i - start));
  while (i < rest.size()) {
    if (rest.substr(i, ESCAPED_QUOTE.size()) == ESCAPED_QUOTE) {
      decoded += '"';
      i += ESCAPED_QUOTE.size();
    } else if (rest.substr(i, 2) == "\\\\") {
      decoded += '\\';
      i += 2;
    } else if (rest[i] == '"') {
      ++i;
      command.decoded.push_back(std::move(decoded));
      argument.text = command.decoded.back();
      return true;
    } else {
      decoded += rest[i++];
    }
  }
  return false;
}

// Parses the arguments after the keyword into command.arguments.
void read_arguments(std::string_view rest, TsplCommand& command) {
  std::size_t i = 0;
  for (;;) {
    while (i < rest.size() && is_blank(rest[i])) ++i;
    TsplArgument argument;
    if (i < rest.size() && rest[i] == '"') {
      argument.quoted = true;
      ++i;
      const bool closed = read_quoted(rest, i, argument, command);
      while (i < rest.size() && is_blank(rest[i])) ++i;
      if (!closed || (i < rest.size() && rest[i] != ',')) command.well_formed = false;
    } else {
      const std::size_t comma = rest.find(',', i);
      const std::size_t end = comma == std::string_view::npos ? rest.size() : comma;
      argument.text = trim_blanks(rest.substr(i, end - i));
      i = end;
    }
    command.arguments.push_back(argument);
    if (i >= rest.size() || !command.well_formed) return;
    ++i;  // the comma
  }
}

// How a BITMAP command at a place in the text reads.
enum class BitmapRead : std::uint8_t {
  read,        // a BITMAP with all its declared rows
  not_bitmap,  // not a BITMAP whose size the text could hold: the line is read as a line
  cut,         // the text ends inside the command's numbers or rows
};

// A BITMAP command starting at text[start]: its five numbers and the raw rows they declare.
// Nothing is read unless it gives `read`.
BitmapRead read_bitmap(std::string_view text, std::size_t start, std::size_t& end, TsplCommand& command) {
  std::size_t i = start;
  while (i < text.size() && is_blank(text[i])) ++i;
  // "BITMAP" and a blank; any byte that differs decides before the text's end does.
  constexpr std::string_view WORD = "BITMAP";
  const std::string_view head = text.substr(i, WORD.size() + 1);
  for (std::size_t k = 0; k < head.size(); ++k) {
    if (k < WORD.size() ? ascii_upper(head[k]) != WORD[k] : !is_blank(head[k])) return BitmapRead::not_bitmap;
  }
  if (head.size() <= WORD.size()) return BitmapRead::cut;
  const std::string_view keyword = text.substr(i, 6);
  i += 6;
  std::vector<TsplArgument> arguments;
  for (int n = 0; n < 5; ++n) {
    const std::size_t comma = text.find(',', i);
    const std::size_t line_end = text.find_first_of("\r\n", i);
    if (line_end < comma) return BitmapRead::not_bitmap;
    if (comma == std::string_view::npos) return BitmapRead::cut;
    arguments.push_back({trim_blanks(text.substr(i, comma - i)), false});
    i = comma + 1;
  }
  const auto width = tspl_integer(arguments[2]), height = tspl_integer(arguments[3]);
  if (!width || !height || *width < 0 || *height < 0) return BitmapRead::not_bitmap;
  if (*height != 0 && *width > static_cast<std::int64_t>(text.size() - i) / *height) return BitmapRead::cut;
  const auto bytes = static_cast<std::size_t>(*width * *height);
  arguments.push_back({text.substr(i, bytes), false});
  i += bytes;
  if (text.compare(i, 2, "\r\n") == 0) i += 2;
  else if (i < text.size() && (text[i] == '\r' || text[i] == '\n')) ++i;
  command.keyword = keyword;
  command.arguments = std::move(arguments);
  end = i;
  return BitmapRead::read;
}

}  // namespace

bool TsplCommand::is(std::string_view upper) const { return ascii_iequals(keyword, upper); }

bool TsplReader::next(TsplCommand& command) {
  while (pos_ < text_.size()) {
    // One pass to the line end (find_first_of tests each byte against the set with a call).
    std::size_t end = pos_;
    while (end < text_.size() && text_[end] != '\r' && text_[end] != '\n') ++end;
    const std::string_view line = trim_blanks(text_.substr(pos_, end - pos_));
    command.arguments.clear();
    command.decoded.clear();
    command.well_formed = true;
    std::size_t after = 0;
    const BitmapRead bitmap = read_bitmap(text_, pos_, after, command);
    if (bitmap == BitmapRead::read) {
      pos_ = after;
      return true;
    }
    // Only the text's end decides that a cut BITMAP is a plain line, or where a line ends.
    if (more_follows_ && (bitmap == BitmapRead::cut || end == text_.size())) return false;
    pos_ = end;
    if (pos_ < text_.size()) pos_ += text_.compare(pos_, 2, "\r\n") == 0 ? 2 : 1;
    if (line.empty()) continue;

    std::size_t word_end = 0;
    while (word_end < line.size() && !is_blank(line[word_end])) ++word_end;
    command.keyword = line.substr(0, word_end);
    const std::string_view rest = line.substr(word_end);
    if (!trim_blanks(rest).empty()) read_arguments(rest, command);
    return true;
  }
  return false;
}

std::optional<std::int64_t> tspl_integer(const TsplArgument& argument) {
  if (argument.quoted) return std::nullopt;
  std::string_view s = argument.text;
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

std::optional<std::int64_t> tspl_length_dots(const TsplArgument& argument) {
  if (argument.quoted) return std::nullopt;
  std::string_view s = argument.text;
  std::size_t unit_at = s.size();
  while (unit_at > 0 && ascii_upper(s[unit_at - 1]) >= 'A' && ascii_upper(s[unit_at - 1]) <= 'Z') --unit_at;
  const std::string_view unit = s.substr(unit_at);
  double dots_per_unit = DOTS_PER_MM * 25.4;  // a bare number is in inches
  if (ascii_iequals(unit, "MM")) dots_per_unit = DOTS_PER_MM;
  else if (ascii_iequals(unit, "DOT")) dots_per_unit = 1;
  else if (!unit.empty()) return std::nullopt;
  s = trim_blanks(s.substr(0, unit_at));
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  double value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::fixed);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size() || !std::isfinite(value)) return std::nullopt;
  const double dots = std::round(value * dots_per_unit);
  if (std::fabs(dots) > 1e15) return std::nullopt;
  return static_cast<std::int64_t>(dots);
}

}  // namespace zelk
