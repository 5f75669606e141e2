// Text helpers shared by every module: ASCII case and blanks, Unicode white-space trimming and
// UTF-8 checks/conversions.
#pragma once

#include <string>
#include <string_view>

namespace zelk {

// Whether two texts are equal when ASCII letters are compared without regard to case (other
// bytes must match exactly): header names, methods, command words.
bool ascii_iequals(std::string_view a, std::string_view b);

// Removes spaces and tabs from both ends: the blanks of HTTP header values and of command lines.
std::string_view trim_blanks(std::string_view text);

// True when the code point is in the Unicode White_Space property (25 code points).
bool is_unicode_white_space(char32_t cp);

// Removes Unicode White_Space from both ends of UTF-8 text. Bytes that are not valid UTF-8 are
// never treated as white space, so invalid input is trimmed only up to its first bad byte.
std::string_view trim_white_space(std::string_view text);

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Decodes one UTF-8 scalar at text[pos]; returns its length in bytes, or 0 when the bytes there
// are not a well-formed sequence.
std::size_t decode_utf8(std::string_view text, std::size_t pos, char32_t& out);

// Appends the UTF-8 form of a Unicode scalar value.
void append_utf8(std::string& out, char32_t cp);

#ifdef _WIN32
// UTF-16 <-> UTF-8. to_utf8 fails (returns false) on an unpaired surrogate.
bool to_utf8(std::wstring_view wide, std::string& out);
std::wstring to_wide(std::string_view utf8);
#endif

}  // namespace zelk
