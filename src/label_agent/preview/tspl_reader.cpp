#include "label_agent/preview/tspl_reader.h"

#include <charconv>
#include <cmath>

#include "label_agent/tspl.h"

namespace zelk {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Parses the arguments after the keyword into command.arguments.
void read_arguments(std::string_view rest, TsplCommand& command) {
  std::size_t i = 0;
  for (;;) {
    while (i < rest.size() && is_blank(rest[i])) ++i;
    TsplArgument argument;
    if (i < rest.size() && rest[i] == '"') {
      argument.quoted = true;
      ++i;
      bool closed = false;
      while (i < rest.size()) {
        if (rest.substr(i, 4) == "\\[\"]") {
          argument.text += '"';
          i += 4;
        } else if (rest.substr(i, 2) == "\\\\") {
          argument.text += '\\';
          i += 2;
        } else if (rest[i] == '"') {
          ++i;
          closed = true;
          break;
        } else {
          argument.text += rest[i++];
        }
      }
      while (i < rest.size() && is_blank(rest[i])) ++i;
      if (!closed || (i < rest.size() && rest[i] != ',')) command.well_formed = false;
    } else {
      const std::size_t comma = rest.find(',', i);
      const std::size_t end = comma == std::string_view::npos ? rest.size() : comma;
      argument.text = std::string(trim_blanks(rest.substr(i, end - i)));
      i = end;
    }
    command.arguments.push_back(std::move(argument));
    if (i >= rest.size() || !command.well_formed) return;
    ++i;  // the comma
  }
}

}  // namespace

std::optional<TsplCommand> TsplReader::next() {
  while (pos_ < text_.size()) {
    const std::size_t eol = text_.find_first_of("\r\n", pos_);
    const std::size_t end = eol == std::string_view::npos ? text_.size() : eol;
    std::string_view line = trim_blanks(text_.substr(pos_, end - pos_));
    pos_ = end;
    if (pos_ < text_.size()) pos_ += text_.compare(pos_, 2, "\r\n") == 0 ? 2 : 1;
    if (line.empty()) continue;

    TsplCommand command;
    std::size_t word_end = 0;
    while (word_end < line.size() && !is_blank(line[word_end])) ++word_end;
    command.keyword.reserve(word_end);
    for (std::size_t i = 0; i < word_end; ++i) command.keyword += ascii_upper(line[i]);
    const std::string_view rest = line.substr(word_end);
    if (!trim_blanks(rest).empty()) read_arguments(rest, command);
    return command;
  }
  return std::nullopt;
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
  double dots_per_unit = DOTS_PER_MM * 25.4;  // a bare number is in inches
  std::size_t unit_at = s.size();
  while (unit_at > 0 && ((s[unit_at - 1] >= 'a' && s[unit_at - 1] <= 'z') || (s[unit_at - 1] >= 'A' && s[unit_at - 1] <= 'Z')))
    --unit_at;
  std::string unit;
  for (const char c : s.substr(unit_at)) unit += ascii_upper(c);
  if (unit == "MM") dots_per_unit = DOTS_PER_MM;
  else if (unit == "DOT") dots_per_unit = 1;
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
