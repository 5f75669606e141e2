// Splits TSPL command text into commands and their arguments, for the label preview.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelk {

struct TsplArgument {
  std::string_view text;  // unquoted: trimmed as written; quoted: the content, escapes decoded
  bool quoted = false;
};

// One command. Its texts point into the text being read, or into the command's own storage for
// quoted arguments with escapes: they are valid until the command is read into again.
struct TsplCommand {
  std::string_view keyword;  // the command word as written; never empty
  std::vector<TsplArgument> arguments;
  bool well_formed = true;  // false when a quoted argument is not closed or is followed by more text
  std::deque<std::string> decoded;  // storage of the arguments whose escapes were decoded

  // Whether the keyword is `upper`, compared without regard to ASCII case.
  bool is(std::string_view upper) const;
};

// Reads commands one line at a time. Lines end in LF, CR LF or CR; blank lines are passed over.
// BITMAP x,y,width_bytes,height,mode,data is read by its declared size: its sixth argument is
// the width_bytes x height raw bytes after the fifth comma (any byte values), and one line end
// after them is passed over. Its data may hold CR and LF bytes, so only the reader can tell where
// a command ends: a reader of a text that is a job's beginning (more_follows) stops before the
// first command whose end is not yet in the text, and consumed() tells how far it got.
// The keyword is the line's first word; the rest is a comma-separated list in which a double
// quote starts a quoted argument that runs to the next unescaped double quote, and in which
// \["] stands for a double quote and \\ for a backslash.
class TsplReader {
 public:
  explicit TsplReader(std::string_view text, bool more_follows = false)
      : text_(text), more_follows_(more_follows) {}
  // Reads the next command into `command` (reusing its storage); false at the end of the text,
  // or, when more follows, at a command that the text holds only the start of.
  bool next(TsplCommand& command);
  // The bytes read so far: whole commands and the line ends and blank lines after them.
  std::size_t consumed() const { return pos_; }

 private:
  std::string_view text_;
  bool more_follows_;
  std::size_t pos_ = 0;
};

// A whole number written in decimal (optional sign); nullopt for anything else or beyond 64 bits.
std::optional<std::int64_t> tspl_integer(const TsplArgument& argument);

// A length with its unit, in printer dots (8 per mm): "25 mm", "0.5" (inches, as TSPL reads a
// bare number), "200 dot". Rounded to the nearest dot; nullopt for anything else.
std::optional<std::int64_t> tspl_length_dots(const TsplArgument& argument);

}  // namespace zelk
