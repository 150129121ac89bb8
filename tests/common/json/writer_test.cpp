/*
 * Checks the exact text write_json produces, and that read_json can take it back. Output is
 * compact, with object keys in byte order unless the value is an OrderedJson, and strings escape
 * only what they must. Floats have a layout of their own, shared by format_json_float and
 * write_json, that keeps them recognizable as floats when read again.
 */
#include "common/json/writer.hpp"
#include "common/json/reader.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace wexo::json {
namespace writer_test {

std::string roundtrip(std::string_view text) {
  auto value = read_json(text);
  // EXPECT is used because the ASSERT macros need a function returning void. After a failed read
  // the empty result makes the caller's comparison fail as well, as no JSON text is empty.
  EXPECT_TRUE(value.has_value()) << text << ": " << (value ? "" : value.error().text());
  return value ? write_json(*value) : std::string();
}

TEST(JsonWriter, WritesCanonicalCompactText) {
  // The input spells both 1f and 7f as escapes. Only 1f is a control character that JSON forbids
  // in the raw, so it stays escaped while 7f comes out as the byte itself.
  const std::string input = R"({"b":1,"a":[1.0,-0,1e21,0.25,"\u001f\u007f/"]})";
  const std::string expected = "{\"a\":[1.0,-0.0,1e21,0.25,\"\\u001f\x7f/\"],\"b\":1}";
  EXPECT_EQ(roundtrip(input), expected);
  EXPECT_EQ(roundtrip(" {\n\t\"z\" : [ ] , \"\" : { } }\r\n"), R"({"":{},"z":[]})");
}

TEST(JsonWriter, FloatLayout) {
  struct Case {
    double value;
    const char* text;
  };
  // Plain digits are used from 1e-5 up to below 1e16, with ".0" added to whole numbers; outside
  // that range the exponent form is used. Digits are the fewest that still name the same double,
  // so 1234567890123456.7 comes out ending in .8, its nearest double's short form. NaN and both
  // infinities have no JSON form and become null.
  const Case cases[] = {
      {1e20, "1e20"},
      {1e16, "1e16"},
      {1e15, "1000000000000000.0"},
      {1e-5, "0.00001"},
      {1e-6, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {1.0, "1.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {0.25, "0.25"},
      {12.34, "12.34"},
      {-12.34, "-12.34"},
      {100.0, "100.0"},
      {0.1, "0.1"},
      {1.0 / 3.0, "0.3333333333333333"},
      {123456789012345680000.0, "1.2345678901234568e20"},
      {1234567890123456.7, "1234567890123456.8"},
      {0.000123, "0.000123"},
      {1.5e300, "1.5e300"},
      {-2.5e-300, "-2.5e-300"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_json_float(c.value), c.text) << c.text;
    EXPECT_EQ(write_json(Json(c.value)), c.text) << c.text;
  }
}

TEST(JsonWriter, FloatsReadBackToTheSameValue) {
  // These are awkward to round: 0.2 + 0.1 needs 17 digits, and 5e-324 is the smallest double above
  // zero. 9007199254740993 is 2^53+1, which the compiler already rounds to an even neighbour, so v
  // holds that neighbour and the comparison is still exact.
  const double values[] = {0.1,     0.2 + 0.1, 5e-324, 2.2250738585072014e-308, 9007199254740993.0, 1e23, 8.41e21,
                           123.456, -0.0001,   4.35e15};
  for (double v : values) {
    auto back = read_json(format_json_float(v));
    ASSERT_TRUE(back.has_value()) << format_json_float(v);
    // Without the ".0", 4.35e15 would be written as bare digits and read back as an integer.
    ASSERT_TRUE(back->is_number_float());
    EXPECT_EQ(back->get<double>(), v) << format_json_float(v);
  }
}

TEST(JsonWriter, EscapesOnlyWhatJsonRequires) {
  std::string all_controls;
  for (int c = 0; c < 0x20; ++c) all_controls += static_cast<char>(c);
  EXPECT_EQ(write_json(Json(all_controls)),
            "\"\\u0000\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\b\\t\\n\\u000b\\f\\r\\u000e\\u000f"
            "\\u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016\\u0017\\u0018\\u0019\\u001a\\u001b\\u001c"
            "\\u001d\\u001e\\u001f\"");
  EXPECT_EQ(write_json(Json("q\"b\\s/d\x7f\xc3\xa9\xf0\x9f\x98\x80")), "\"q\\\"b\\\\s/d\x7f\xc3\xa9\xf0\x9f\x98\x80\"");
  EXPECT_EQ(roundtrip(R"("\u00e9\ud83d\ude00\/")"), "\"\xc3\xa9\xf0\x9f\x98\x80/\"");
}

// Strings are scanned sixteen or eight bytes at a time: a byte that must be escaped is found
// wherever it falls in a block or in the tail, and every other byte is copied as it is.
TEST(JsonWriter, EscapesAtEveryPosition) {
  // The zero byte is built with a count because a literal "\0" would convert to an empty string.
  // The lone ff byte is not valid UTF-8, and the writer passes it through unchanged.
  const std::pair<std::string, std::string> specials[] = {
      {"\"", "\\\""},
      {"\\", "\\\\"},
      {"\n", "\\n"},
      {std::string(1, '\x01'), "\\u0001"},
      {std::string(1, '\0'), "\\u0000"},
      {"\x1f", "\\u001f"},
      {"\x7f", "\x7f"},
      {"\xc3\xa9", "\xc3\xa9"},
      {" ", " "},
      {"\xff", "\xff"},
  };
  for (const auto& [special, escaped] : specials) {
    for (std::size_t length = 0; length <= 40; ++length) {
      // Here length counts only the filler, and at may equal it, which puts the special piece
      // last. Length 0 leaves it alone between the quotes.
      for (std::size_t at = 0; at <= length; ++at) {
        const std::string before(at, 'a');
        const std::string after(length - at, 'b');
        EXPECT_EQ(write_json(Json(before + special + after)), "\"" + before + escaped + after + "\"")
            << "length " << length << " at " << at;
      }
    }
  }
}

TEST(JsonWriter, IntegersAndLiterals) {
  // The ends of both integer ranges: 2^64-1 must not pass through a signed type, and -2^63 has no
  // positive counterpart in 64 bits, so negating it to print the digits would overflow.
  EXPECT_EQ(write_json(Json(std::numeric_limits<std::uint64_t>::max())), "18446744073709551615");
  EXPECT_EQ(write_json(Json(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
  EXPECT_EQ(write_json(Json(5)), "5");
  EXPECT_EQ(write_json(Json(nullptr)), "null");
  EXPECT_EQ(roundtrip("[true,false,null]"), "[true,false,null]");
}

TEST(JsonWriter, ObjectsSortedByBytesOrderedJsonKeepsInsertionOrder) {
  Json value = Json::object();
  value["b"] = 1;
  value["B"] = 2;
  value["a"] = Json::object({{"z", 1}, {"ab", 2}, {"a", 3}});
  // Its first byte is c3, which sorts after the ASCII letters only when bytes are compared as
  // unsigned. B (42) comes before a (61), and "a" before "ab" as its prefix.
  value["\xc3\xa9"] = 4;
  EXPECT_EQ(write_json(value), "{\"B\":2,\"a\":{\"a\":3,\"ab\":2,\"z\":1},\"b\":1,\"\xc3\xa9\":4}");

  OrderedJson ordered = OrderedJson::object();
  ordered["version"] = 2;
  ordered["createdAtUnix"] = 10;
  ordered["nested"] = OrderedJson::object();
  ordered["nested"]["z"] = 1.5;
  ordered["nested"]["a"] = "x";
  EXPECT_EQ(write_json(ordered), R"({"version":2,"createdAtUnix":10,"nested":{"z":1.5,"a":"x"}})");
}

}  // namespace writer_test
}  // namespace wexo::json
