// Strict JSON reader: a pull parser over raw bytes that decodes straight into the caller's
// records (no document tree). Every failure is one Error: a fixed description ("expected `:`",
// "invalid type: integer `7`, expected a string", ...) and the place where reading stopped,
// given as " at line L column C" — L counts from 1, C is the number of bytes read on that line.
//
// The caller names the kind it wants at each place; the reader checks the syntax, the kind and
// the range. Records (`record`) are accepted in object form (members in any order, unknown
// members skipped, duplicates and missing required members refused) and in array form (all
// values in field order). Skipping a value uses no recursion, so any nesting depth is fine.
//
// Example: decoding {"host": "10.0.0.5", "port": 9100, "data": [27, 64]}
//
//   struct Job { std::string host; std::uint16_t port = 0; std::vector<std::uint8_t> data; };
//
//   std::expected<Job, std::string> decode_job(std::string_view bytes) {
//     static constexpr zelk::json::Field FIELDS[] = {{"host"}, {"port"}, {"data"}};
//     zelk::json::Reader in(bytes);
//     Job job;
//     auto done = in.record("struct Job", FIELDS, [&](std::size_t field) -> zelk::json::Status {
//       switch (field) {
//         case 0: return zelk::json::store(in.string(), job.host);
//         case 1: return zelk::json::store(in.unsigned_integer(65535, "u16"), job.port);
//         default: return in.sequence([&] { return zelk::json::store(in.unsigned_integer(255, "u8"), job.data.emplace_back()); });
//       }
//     });
//     if (done) done = in.finish();
//     if (!done) return std::unexpected(done.error().text());
//     return job;
//   }
//
// Members are checked in the order they come. To check them in an order of one's own (say,
// host before port whatever the page sent), take each member's bytes with skip() inside the
// record callback and decode them afterwards, each with a Reader of its own.
//
// A Reader works on one body at a time and is used from one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace zelk::json {

// A decoding failure. Errors made by a caller (Error::custom) have no place yet; the record or
// sequence that was being read gives them the place where it stopped.
class Error {
 public:
  static Error custom(std::string description) { return Error(std::move(description)); }
  const std::string& description() const { return description_; }
  bool placed() const { return line_ != 0; }
  std::uint64_t line() const { return line_; }
  std::uint64_t column() const { return column_; }
  // "<description> at line L column C" (just the description while not placed).
  std::string text() const;

 private:
  friend class Reader;
  explicit Error(std::string description) : description_(std::move(description)) {}
  std::string description_;
  std::uint64_t line_ = 0;
  std::uint64_t column_ = 0;
};

template <class T>
using Result = std::expected<T, Error>;

// A string value as error texts name it: string "..." with quotes, backslashes and control
// characters escaped (for a caller's own invalid-value errors).
std::string found_string_text(std::string_view text);
using Status = std::expected<void, Error>;

// Puts a value that was read into its place (converting it, e.g. a range-checked integer to a
// narrower type), or passes the failure on.
template <class T, class U>
Status store(Result<T>&& value, U& into) {
  if (!value) return std::unexpected(std::move(value.error()));
  into = static_cast<U>(std::move(*value));
  return {};
}

// One member of a record, in declared order. An optional member may be missing or null (the
// reader then does not ask for it); a required one must be present and is asked for even when
// it is null, so that its own kind check reports the null. A member added to a record later is
// marked `late`: the array form may end before it (it and every later member are then absent),
// so arrays written before it existed still decode.
struct Field {
  std::string_view key;
  bool required = true;
  bool late = false;
};

// A non-owning reference to a callable, for the per-member and per-element callbacks.
template <class Signature>
class FunctionRef;
template <class R, class... Args>
class FunctionRef<R(Args...)> {
 public:
  template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, FunctionRef> && std::is_invocable_r_v<R, F&, Args...>)
  FunctionRef(F&& f)  // NOLINT(google-explicit-constructor): passed inline as a lambda
      : object_(const_cast<void*>(static_cast<const void*>(&f))),
        call_([](void* o, Args... args) -> R { return (*static_cast<std::remove_reference_t<F>*>(o))(std::forward<Args>(args)...); }) {}
  R operator()(Args... args) const { return call_(object_, std::forward<Args>(args)...); }

 private:
  void* object_;
  R (*call_)(void*, Args...);
};

class Reader {
 public:
  explicit Reader(std::string_view bytes) : in_(bytes) {}

  // A JSON string, escapes decoded; it must be valid UTF-8. Expected text "a string".
  Result<std::string> string();
  // The same, decoded into `into` (its old text replaced, its room reused).
  Status string(std::string& into);
  // Any JSON number (integer or fraction, with or without exponent). Expected text "f64".
  // A value too large for a double fails with "number out of range"; one too small reads as 0.
  // With written given, it gets the number's bytes as they stand in the body.
  Result<double> f64(std::string_view* written = nullptr);
  // A JSON integer from 0 to max. A fraction or exponent form is an invalid type, a negative or
  // larger integer an invalid value; `expected` names the kind ("u32", "u16", "u8").
  Result<std::uint64_t> unsigned_integer(std::uint64_t max, std::string_view expected);
  // true or false. Expected text "a boolean".
  Result<bool> boolean();
  // Reads a null if one comes next and tells whether it did (for optional values).
  Result<bool> skip_null();
  // Any one value, unchecked beyond its syntax; gives its bytes.
  Result<std::string_view> skip();

  // A JSON array; `element` is called once per element and must read exactly one value.
  // `expected` names the kind in an invalid-type error.
  Status sequence(FunctionRef<Status()> element, std::string_view expected = "a sequence");

  // A JSON object with any keys: `member` is called with each key, in written order and
  // duplicates included, and must read exactly one value. `expected` names the kind in an
  // invalid-type error.
  Status map(FunctionRef<Status(std::string&& key)> member, std::string_view expected = "a map");

  // A record in object or array form. `member` is called with the index of each field that is
  // present (and, for an optional field, not null) and must read exactly one value. `expected`
  // names the record, e.g. "struct LabelRow"; the array-form length error adds
  // " with N elements". At most 64 fields.
  Status record(std::string_view expected, std::span<const Field> fields, FunctionRef<Status(std::size_t)> member);

  // Skips white space and gives the next byte without reading it, or -1 at the end: for callers
  // that choose what to read by the kind of value that comes.
  int peek_token() { return peek_non_space(); }

  // Succeeds when only white space is left.
  Status finish();

  // Gives an Error without a place the current one.
  Error place(Error error) const;

 private:
  enum class NumberKind : std::uint8_t { unsigned_integer, signed_integer, floating };
  struct Number {
    NumberKind kind;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;
  };

  // Skips white space; the next byte, or -1 at the end. Bodies are mostly written without white
  // space between tokens, so the next byte is looked at first.
  int peek_non_space() {
    if (pos_ < in_.size() && static_cast<unsigned char>(in_[pos_]) > ' ') return static_cast<unsigned char>(in_[pos_]);
    return skip_space();
  }
  int skip_space();
  int peek() const { return pos_ < in_.size() ? static_cast<unsigned char>(in_[pos_]) : -1; }
  int next() { return pos_ < in_.size() ? static_cast<unsigned char>(in_[pos_++]) : -1; }

  // Failures are rare: kept out of line so that the reading paths stay small.
  [[gnu::cold, gnu::noinline]] Error error_at(std::string_view description, std::size_t offset) const;
  [[gnu::cold, gnu::noinline]] Error error_here(std::string_view description) const;
  [[gnu::cold, gnu::noinline]] Error error_after_peek(std::string_view description) const;

  Status ident(std::string_view rest);
  Result<Number> number();
  // After the opening quote; decodes into out when given. The usual string (no escape, ASCII or
  // valid UTF-8) is read on the spot, any other by scan_string_pieces.
  Status scan_string(std::string* out);
  Status scan_string_pieces(std::string* out);
  Status string_escape(std::string& out);
  Status skip_escape();
  Result<std::uint16_t> hex_escape();
  Status skip_number();
  Error invalid_type(std::string_view expected);
  Result<int> next_item(char close, std::string_view missing_separator, std::string_view eof, bool& first,
                        bool& more);
  Status next_element(bool& first, bool& more);
  Status end_sequence();
  Status next_key(bool& first, bool& more, std::string& key);
  Status colon();
  Status end_object();
  Status record_members(std::span<const Field> fields, FunctionRef<Status(std::size_t)> member);
  Status record_values(std::string_view expected, std::span<const Field> fields,
                       FunctionRef<Status(std::size_t)> member);
  Status field_value(const Field& field, std::size_t index, FunctionRef<Status(std::size_t)> member);

  std::string_view in_;
  std::size_t pos_ = 0;
};

}  // namespace zelk::json
