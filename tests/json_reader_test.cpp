/*
 * Checks the JSON reader by what it decodes and by the exact text of its errors, so the wording,
 * line and column of a message count as behaviour. Whole jobs go through decode_job(), which maps
 * three named fields to a struct, checks for leftover text and turns an error into its text. The
 * number and string tests call a Reader directly. A Reader keeps its position in one text, so
 * reads follow the order of that text and finish() comes last.
 */
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "json/reader.h"

namespace zelk::json {
namespace {

// The decoder from the example in json/reader.h, as a module would write it.
struct Job {
  std::string host;
  std::uint16_t port = 0;
  std::vector<std::uint8_t> data;
};

std::expected<Job, std::string> decode_job(std::string_view bytes) {
  // The position in this table is the number the callback gets, so it has to agree with the cases
  // of the switch. It is also the order of the elements when the record is written as an array.
  static constexpr Field FIELDS[] = {{"host"}, {"port"}, {"data"}};
  Reader in(bytes);
  Job job;
  auto done = in.record("struct Job", FIELDS, [&](std::size_t field) -> Status {
    switch (field) {
      case 0: return store(in.string(), job.host);
      case 1: return store(in.unsigned_integer(65535, "u16"), job.port);
      // An element is appended whether or not its value can be read, so a failed read leaves an
      // extra entry in data. It is never seen, because a failed decode returns the error and drops
      // the job.
      default: return in.sequence([&] { return store(in.unsigned_integer(255, "u8"), job.data.emplace_back()); });
    }
  });
  // Only a record that was read is checked for leftover text; otherwise the first error would be
  // lost.
  if (done) done = in.finish();
  if (!done) return std::unexpected(done.error().text());
  return job;
}

TEST(JsonReader, DecodesRecordInBothForms) {
  // The same job in three shapes: an object in field order, an object with shuffled members,
  // blanks and an unknown member to skip, and an array whose elements go by position.
  for (const char* body : {R"({"host":"10.0.0.5","port":9100,"data":[27,64,255,0]})",
                           " { \"data\" : [ 27 , 64 , 255 , 0 ] ,\r\n\t\"extra\":{\"x\":[null]}, \"port\":9100,\"host\":\"10.0.0.5\"} ",
                           R"(["10.0.0.5",9100,[27,64,255,0]])"}) {
    const auto job = decode_job(body);
    ASSERT_TRUE(job) << body << ": " << job.error();
    EXPECT_EQ(job->host, "10.0.0.5");
    EXPECT_EQ(job->port, 9100);
    EXPECT_EQ(job->data, (std::vector<std::uint8_t>{27, 64, 255, 0}));
  }
}

TEST(JsonReader, RefusesWrongKindsWithPlace) {
  // A scalar of the wrong kind is placed at its last byte: in the first case "9100" with its
  // quotes fills columns 20 to 25, hence 25. A map or list in place of a number is placed before
  // its opening byte: the [ of data is column 29 and the error says 29, although the { stands at
  // 30.
  struct Case {
    std::string body, error;
  } cases[] = {
      {R"({"host":"h","port":"9100","data":[]})", "invalid type: string \"9100\", expected u16 at line 1 column 25"},
      {R"({"host":"h","port":65536,"data":[]})", "invalid value: integer `65536`, expected u16 at line 1 column 24"},
      {R"({"host":"h","port":-1,"data":[]})", "invalid value: integer `-1`, expected u16 at line 1 column 21"},
      {R"({"host":"h","port":91.0,"data":[]})", "invalid type: floating point `91.0`, expected u16 at line 1 column 23"},
      {R"({"host":"h","port":1e2,"data":[]})", "invalid type: floating point `100.0`, expected u16 at line 1 column 22"},
      {R"({"host":"h","port":1,"data":[1,256]})", "invalid value: integer `256`, expected u8 at line 1 column 34"},
      {R"({"host":"h","port":1,"data":"AAE="})", "invalid type: string \"AAE=\", expected a sequence at line 1 column 34"},
      {R"({"host":"h","port":1,"data":null})", "invalid type: null, expected a sequence at line 1 column 32"},
      {R"({"host":"h","port":1,"data":[0.5]})", "invalid type: floating point `0.5`, expected u8 at line 1 column 32"},
      {R"({"host":"h","port":1,"data":[true]})", "invalid type: boolean `true`, expected u8 at line 1 column 33"},
      {R"({"host":"h","port":1,"data":[{}]})", "invalid type: map, expected u8 at line 1 column 29"},
      {R"({"host":"h","port":1,"data":[[]]})", "invalid type: sequence, expected u8 at line 1 column 29"},
      {R"({"host":"h","port":1})", "missing field `data` at line 1 column 21"},
      {R"({"port":1,"data":[],"host":null})", "invalid type: null, expected a string at line 1 column 31"},
      {R"({"host":"h","host":"h"})", "duplicate field `host` at line 1 column 18"},
      {R"(["h",1])", "invalid length 2, expected struct Job with 3 elements at line 1 column 7"},
      {"[\"h\",1,[],\n 4]", "trailing characters at line 2 column 2"},
      {"[\"h\",1,[],]", "trailing comma at line 1 column 11"},
      {R"({"host":"h","port":1,"data":[1 2]})", "expected `,` or `]` at line 1 column 32"},
      {R"({"host":"h","port":1,"data":[1,]})", "trailing comma at line 1 column 32"},
      {R"({"host":"h","port":1,"data":[,1]})", "expected value at line 1 column 30"},
      {R"({"host":"h","port":1,"data":[1)", "EOF while parsing a list at line 1 column 30"},
      {R"({"host":"h","port":1,"data":[1],)", "EOF while parsing a value at line 1 column 32"},
      {R"({"host":"h","port":1,"data":[1]   )", "EOF while parsing an object at line 1 column 34"},
      {R"({"host":"h","port":nul})", "expected ident at line 1 column 23"},
      {R"({"host":"h","port":tru)", "EOF while parsing a value at line 1 column 22"},
      {R"({"host" :"h", "port")", "EOF while parsing an object at line 1 column 20"},
  };
  for (const auto& c : cases) {
    const auto job = decode_job(c.body);
    // Ends the test if the body decodes, since error() may not be called on an expected that holds
    // a value.
    ASSERT_FALSE(job) << c.body;
    EXPECT_EQ(job.error(), c.error) << c.body;
  }
}

TEST(JsonReader, SkipsAnyDepthWithoutRecursion) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::string body = R"({"skipped":)" + deep + R"(,"host":"h","port":1,"data":[]})";
  EXPECT_TRUE(decode_job(body));

  std::string objects;
  // Each turn opens two levels, an object and an array in it, so 50000 turns give the same depth
  // of 100000 with both kinds of bracket to match.
  for (int i = 0; i < 50000; ++i) objects += R"({"k":[)";
  objects += "1";
  for (int i = 0; i < 50000; ++i) objects += "]}";
  EXPECT_TRUE(decode_job(R"({"host":"h","x":)" + objects + R"(,"port":1,"data":[]})"));

  const auto open = decode_job(R"({"skipped":)" + std::string(100000, '['));
  ASSERT_FALSE(open);
  // The prefix {"skipped": is 11 bytes and 100000 brackets follow, so the text ends at column
  // 100011.
  EXPECT_EQ(open.error(), "EOF while parsing a list at line 1 column 100011");
}

TEST(JsonReader, SkipGivesTheValueBytes) {
  // The \" and the ] inside the string must not end the string or the array. The value fills
  // columns 3 to 29, without the blanks around it, so the comma that finish() refuses is at column
  // 31.
  Reader in(R"(  {"a": [1, "x\"]"], "b": {}} , )");
  const auto bytes = in.skip();
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, R"({"a": [1, "x\"]"], "b": {}})");
  const auto rest = in.finish();
  ASSERT_FALSE(rest);
  EXPECT_EQ(rest.error().text(), "trailing characters at line 1 column 31");
}

// Skipped values are checked for syntax only: their strings are not decoded, their numbers not
// converted.
TEST(JsonReader, SkippedValuesCheckSyntaxOnly) {
  // The value starts at column 6, after the five bytes of {"y":, and a comma follows it. For 01
  // the error is at the 1, column 7; a lone - fails at column 7 too, on that comma. 1e400 passes
  // here although f64() refuses numbers that large.
  struct Case {
    std::string value, error;  // error empty: skips fine
  } cases[] = {
      {R"("\ud800 \udc00 \uDFFF")", ""},
      {"\"caf\xE9\"", ""},
      {"1e400", ""},
      {"-0.0e-999999999999", ""},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 7"},
      {R"("\x")", "invalid escape at line 1 column 8"},
      {R"("\u12G0")", "invalid escape at line 1 column 12"},
      {"[1,]", "expected value at line 1 column 9"},
      {R"({"a":1,})", "key must be a string at line 1 column 13"},
      {R"({"a" 1})", "expected `:` at line 1 column 11"},
      {"{1:2}", "key must be a string at line 1 column 7"},
      {"[1 2]", "expected `,` or `]` at line 1 column 9"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 13"},
      {"-", "invalid number at line 1 column 7"},
      {"-x", "invalid number at line 1 column 7"},
      {"01", "invalid number at line 1 column 7"},
      {"1.", "invalid number at line 1 column 8"},
      {"1.e5", "invalid number at line 1 column 8"},
      {"1e", "invalid number at line 1 column 8"},
      {"1e+x", "invalid number at line 1 column 9"},
      {"nulL", "expected ident at line 1 column 9"},
      {"+1", "expected value at line 1 column 6"},
  };
  for (const auto& c : cases) {
    // The value is skipped as an unknown member of the record.
    const auto job = decode_job(R"({"y":)" + c.value + R"(,"host":"h","port":1,"data":[]})");
    // A good skip must also stop at the right byte, or the three fields after it would not decode.
    if (c.error.empty()) {
      EXPECT_TRUE(job) << c.value << ": " << job.error();
    } else {
      ASSERT_FALSE(job) << c.value;
      EXPECT_EQ(job.error(), c.error) << c.value;
    }
  }
}

TEST(JsonReader, ReadsNumbers) {
  // Values are compared exactly. 18446744073709551615 needs more than the 53 bits a double holds
  // and rounds to 2^64, the value of the next case. When the digits are zero the size of the
  // exponent does not matter, so 0e999999999999999999 is 0 and not out of range.
  struct Case {
    std::string text;
    double value;
  } cases[] = {
      {"0", 0.0},
      {"12", 12.0},
      {"-7", -7.0},
      {"2.5", 2.5},
      {"1E2", 100.0},
      {"1e+2", 100.0},
      {"25e-1", 2.5},
      {"0.1", 0.1},
      {"18446744073709551615", 18446744073709551615.0},
      {"18446744073709551616", 18446744073709551616.0},
      {"-9223372036854775808", -9223372036854775808.0},
      {"123456789012345678901234567890", 1.2345678901234568e29},
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"4.9e-324", 4.9e-324},
      {"1e-400", 0.0},
      {"0e999999999999999999", 0.0},
  };
  for (const auto& c : cases) {
    Reader in(c.text);
    const auto v = in.f64();
    ASSERT_TRUE(v) << c.text << ": " << v.error().text();
    EXPECT_EQ(*v, c.value) << c.text;
    EXPECT_TRUE(in.finish()) << c.text;
  }
  for (const char* negative_zero : {"-0", "-0.0", "-1e-400"}) {
    Reader in(negative_zero);
    const auto v = in.f64();
    ASSERT_TRUE(v) << negative_zero;
    // -0.0 == 0.0 is true, so the sign needs its own check. A negative number that underflows
    // keeps its sign as well.
    EXPECT_TRUE(*v == 0.0 && std::signbit(*v)) << negative_zero;
  }
  for (const char* too_large : {"1e309", "-1e400", "1.8e308", "100000e99999999999999999999"}) {
    Reader in(too_large);
    const auto v = in.f64();
    ASSERT_FALSE(v) << too_large;
    // The error is placed at the last byte of the number, so the column is its length: 5 for
    // 1e309.
    EXPECT_EQ(v.error().text(), "number out of range at line 1 column " + std::to_string(std::string_view(too_large).size()));
  }
}

// Fractions with few digits take a quicker conversion than from_chars; both must give the same
// double, bit for bit, on either side of where the quick one stops (2^53, 22 decimals).
TEST(JsonReader, FractionsReadExactlyAsFromCharsReadsThem) {
  // Without the point, 900719925474099.1 has the digits of 2^53 - 1 and 90071992547409.93 those of
  // 2^53 + 1, one on each side of the limit.
  std::vector<std::string> texts = {"0.1",  "0.3",  "-0.0", "12.10", "999.99", "9007199254740991", "900719925474099.1",
                                    "9007199254740992.5", "90071992547409.93", "1.0000000000000000000001",
                                    "0.0000000000000000000001", "0.00000000000000000000001", "123456789.123456789012"};
  // A fixed seed lets a failing text come up again on the next run. It must not be zero, since
  // shifts and xors of zero give zero for ever.
  std::uint64_t seed = 0x9E3779B97F4A7C15u;
  const auto random = [&seed] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  for (int i = 0; i < 20000; ++i) {
    std::string text = random() % 4 == 0 ? "-" : "";
    // The number of bits is random too, from 0 to 59, so short whole parts come up as well as long
    // ones. With 0 bits the modulus is 1 and the whole part is 0.
    text += std::to_string(random() % (std::uint64_t{1} << (random() % 60)));
    text += '.';
    const int decimals = 1 + static_cast<int>(random() % 24);
    for (int d = 0; d < decimals; ++d) text += static_cast<char>('0' + random() % 10);
    texts.push_back(std::move(text));
  }
  for (const auto& text : texts) {
    double expected = 0;
    ASSERT_EQ(std::from_chars(text.data(), text.data() + text.size(), expected).ec, std::errc{}) << text;
    Reader in(text);
    const auto v = in.f64();
    ASSERT_TRUE(v) << text;
    // Compares bits because == would let 0.0 pass for -0.0.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(*v), std::bit_cast<std::uint64_t>(expected)) << text;
  }
}

// A string is read whole when it has no escape, and piece by piece around its escapes; either
// way into the caller's string, whatever it held before.
TEST(JsonReader, StringsDecodeIntoTheCallersString) {
  // Bad UTF-8 is reported at the closing quote, not at the bad byte: in "a\xFF" the byte is column
  // 3 and the error says 4.
  struct Case {
    std::string json, expected;  // expected: the text, or the error
  } cases[] = {
      {R"("plain text, longer than a small string holds")", "plain text, longer than a small string holds"},
      {R"("\"Highland\" 500g \u00e9dition")", "\"Highland\" 500g \xC3\xA9" "dition"},
      {R"("ends in a backslash \\")", "ends in a backslash \\"},
      {R"("two \\\\ then a quote \\\"")", "two \\\\ then a quote \\\""},
      {"\"caf\xC3\xA9 \\t d\xC3\xA9j\xC3\xA0\"", "caf\xC3\xA9 \t d\xC3\xA9j\xC3\xA0"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {"\"a\xFF\"", "invalid unicode code point at line 1 column 4"},
      {"\"\\n a\xFF\"", "invalid unicode code point at line 1 column 7"},
      {"\"never ends \\\"", "EOF while parsing a string at line 1 column 14"},
  };
  for (const auto& c : cases) {
    Reader in(c.json);
    // If string() appended to this or left its tail in place, the comparison below would fail.
    std::string into = "what the string held before, longer than any case's text";
    const auto read = in.string(into);
    if (read) {
      EXPECT_EQ(into, c.expected) << c.json;
    } else {
      EXPECT_EQ(read.error().text(), c.expected) << c.json;
    }
  }
}

TEST(JsonReader, IntegerOrFloatByHowItIsWritten) {
  // A number without point or exponent counts as an integer while it fits 64 bits:
  // -9223372036854775808 does, one less does not and is shown as the nearest double. -0 counts as
  // floating point, as an integer could not keep its sign. In the last case the message shows
  // control characters as escapes.
  struct Case {
    std::string text, error;  // error empty: accepted as u32
  } cases[] = {
      {"4294967295", ""},
      {"0", ""},
      {"4294967296", "invalid value: integer `4294967296`, expected u32 at line 1 column 10"},
      {"18446744073709551616", "invalid type: floating point `18446744073709551616.0`, expected u32 at line 1 column 20"},
      {"-9223372036854775809", "invalid type: floating point `-9223372036854775808.0`, expected u32 at line 1 column 20"},
      {"-9223372036854775808", "invalid value: integer `-9223372036854775808`, expected u32 at line 1 column 20"},
      {"-0", "invalid type: floating point `-0.0`, expected u32 at line 1 column 2"},
      {"1.5e300", "invalid type: floating point `1.5e+300`, expected u32 at line 1 column 7"},
      {"\"\\u00e9\\t\\u001f\\u007f\\u0085\\u0000'\"",
       "invalid type: string \"\xC3\xA9\\t\\u{1f}\\u{7f}\\u{85}\\0'\", expected u32 at line 1 column 35"},
  };
  for (const auto& c : cases) {
    Reader in(c.text);
    const auto v = in.unsigned_integer(4294967295, "u32");
    if (c.error.empty()) {
      EXPECT_TRUE(v) << c.text;
    } else {
      ASSERT_FALSE(v) << c.text;
      EXPECT_EQ(v.error().text(), c.error);
    }
  }
}

TEST(JsonReader, CallerErrorsArePlacedWhereReadingStopped) {
  static constexpr Field FIELDS[] = {{"a"}, {"b", false}};
  Reader in("{\"a\": 5 ,\n \"b\": null }  ");
  int calls = 0;
  const auto r = in.record("struct T", FIELDS, [&](std::size_t field) -> Status {
    ++calls;
    EXPECT_EQ(field, 0u) << "a null optional member is not asked for";
    if (auto v = in.unsigned_integer(10, "u8"); !v) return std::unexpected(v.error());
    // A custom error has no place of its own; record() adds it. The 5 is column 7, and the place
    // given is the blank after it, column 8. The error also ends the record, so the callback runs
    // once.
    return std::unexpected(Error::custom("a is odd"));
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(r.error().text(), "a is odd at line 1 column 8");
  EXPECT_EQ(Error::custom("plain").text(), "plain");
}

}  // namespace
}  // namespace zelk::json
