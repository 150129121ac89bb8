/*
 * Feeds JSON texts to read_json and checks either the value it builds or the error it returns.
 * Values are judged by their stored kind, their content or the text write_json makes of them, so a
 * change in the writer's layout can fail tests here too. Errors are looked at in three layers:
 * message is the bare reason, text() adds line and column, and detail() also puts the path to the
 * failing value in front.
 */
#include "common/json/reader.hpp"
#include "common/json/writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace wexo::json {
namespace reader_test {

TEST(JsonReader, NumberKinds) {
  struct Case {
    const char* text;
    Json::value_t kind;
    const char* written;
  };
  // The kind follows from spelling and range. 18446744073709551615 is 2^64-1 and still fits the
  // unsigned kind, while one more falls over to a double and loses digits. Below zero the edge is
  // -2^63. A fraction or exponent makes a float even for a whole number, and "-0" is a float
  // because an integer cannot hold the sign. A number too small for a double, such as 1e-400,
  // becomes a signed zero instead of an error.
  const Case cases[] = {
      {"0", Json::value_t::number_unsigned, "0"},
      {"5", Json::value_t::number_unsigned, "5"},
      {"-5", Json::value_t::number_integer, "-5"},
      {"-0", Json::value_t::number_float, "-0.0"},
      {"1.0", Json::value_t::number_float, "1.0"},
      {"1e3", Json::value_t::number_float, "1000.0"},
      {"1E+2", Json::value_t::number_float, "100.0"},
      {"-1.5e-7", Json::value_t::number_float, "-1.5e-7"},
      {"18446744073709551615", Json::value_t::number_unsigned, "18446744073709551615"},
      {"18446744073709551616", Json::value_t::number_float, "1.8446744073709552e19"},
      {"-9223372036854775808", Json::value_t::number_integer, "-9223372036854775808"},
      {"-9223372036854775809", Json::value_t::number_float, "-9.223372036854776e18"},
      {"1e-400", Json::value_t::number_float, "0.0"},
      {"-1e-400", Json::value_t::number_float, "-0.0"},
      {"123456789012345678901234567890", Json::value_t::number_float, "1.2345678901234568e29"},
  };
  for (const auto& c : cases) {
    auto value = read_json(c.text);
    ASSERT_TRUE(value.has_value()) << c.text;
    EXPECT_EQ(value->type(), c.kind) << c.text;
    EXPECT_EQ(write_json(*value), c.written) << c.text;
  }
  // The sign is tested with signbit because -0.0 == 0.0 holds, so a plain comparison would miss a
  // lost sign.
  auto negative_zero = read_json("-0");
  EXPECT_TRUE(std::signbit(negative_zero->get<double>()));
}

TEST(JsonReader, NestingLimit) {
  // Builds depth openers, an innermost value for objects, and as many closers: nested(2, '{', '}')
  // gives {"a":{"a":1}}. The 1 is needed because a member without a value would fail for another
  // reason than depth; the innermost array may stay empty.
  auto nested = [](int depth, char open, char close) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += open == '{' ? "{\"a\":" : std::string(1, open);
    if (open == '{') text += "1";
    text += std::string(static_cast<std::size_t>(depth), close);
    return text;
  };
  // 127 levels are the deepest accepted. The 128th opener is refused as soon as it is met, which
  // is why the column is 128 and not the end of the text.
  EXPECT_TRUE(read_json(nested(127, '[', ']')).has_value());
  auto refused = read_json(nested(128, '[', ']'));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "recursion limit exceeded");
  EXPECT_EQ(refused.error().text(), "recursion limit exceeded at line 1 column 128");
  EXPECT_TRUE(refused.error().is_syntax());

  EXPECT_TRUE(read_json(nested(127, '{', '}')).has_value());
  auto objects = read_json(nested(128, '{', '}'));
  ASSERT_FALSE(objects.has_value());
  EXPECT_EQ(objects.error().message, "recursion limit exceeded");
  // Far beyond the limit the result must still be an ordinary error; a reader that recursed once
  // for each level would risk running out of stack here.
  EXPECT_FALSE(read_json(nested(100000, '[', ']')).has_value());
}

TEST(JsonReader, RepeatedKeyKeepsTheLastValue) {
  // A later value replaces the earlier one whole, even of another type: the array under "b" gives
  // way to the object and nothing is merged. The same holds one level down for "x".
  auto value = read_json(R"({"a":1,"b":[1],"a":2,"b":{"x":1,"x":null}})");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(write_json(*value), R"({"a":2,"b":{"x":null}})");
}

TEST(JsonReader, SyntaxErrorsWithPositions) {
  struct Case {
    std::string text;
    const char* error;
    JsonErrorKind kind;
  };
  const auto kSyntax = JsonErrorKind::syntax;
  const auto kEof = JsonErrorKind::eof;
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0", kEof},
      {"   \n ", "EOF while parsing a value at line 2 column 1", kEof},
      {"[1,2", "EOF while parsing a list at line 1 column 4", kEof},
      {"[", "EOF while parsing a list at line 1 column 1", kEof},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6", kEof},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4", kEof},
      {"[1,]", "trailing comma at line 1 column 4", kSyntax},
      {"{\"a\":1,}", "trailing comma at line 1 column 8", kSyntax},
      {"[1 2]", "expected `,` or `]` at line 1 column 4", kSyntax},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8", kSyntax},
      {"{\"a\" 1}", "expected `:` at line 1 column 6", kSyntax},
      {"{1:2}", "key must be a string at line 1 column 2", kSyntax},
      {"1 2", "trailing characters at line 1 column 3", kSyntax},
      {"{} x", "trailing characters at line 1 column 4", kSyntax},
      {"]", "expected value at line 1 column 1", kSyntax},
      {"[\n  1\n  x]", "expected `,` or `]` at line 3 column 3", kSyntax},
      {"tru", "EOF while parsing a value at line 1 column 3", kEof},
      {"trux", "expected ident at line 1 column 4", kSyntax},
      {"nul", "EOF while parsing a value at line 1 column 3", kEof},
      {"01", "invalid number at line 1 column 2", kSyntax},
      {"-", "invalid number at line 1 column 1", kSyntax},
      {"-x", "invalid number at line 1 column 2", kSyntax},
      {"1.", "EOF while parsing a value at line 1 column 2", kEof},
      {"1.x", "invalid number at line 1 column 3", kSyntax},
      {"1e", "EOF while parsing a value at line 1 column 2", kEof},
      {"1ex", "invalid number at line 1 column 3", kSyntax},
      {"1e400", "number out of range at line 1 column 5", kSyntax},
      {"\"a", "EOF while parsing a string at line 1 column 2", kEof},
      {"\"\\x\"", "invalid escape at line 1 column 3", kSyntax},
      {"\"\\u12x4\"", "invalid escape at line 1 column 7", kSyntax},
      {"\"\\u12", "EOF while parsing a string at line 1 column 5", kEof},
      {"\"\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 2", kSyntax},
      {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8", kSyntax},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13", kSyntax},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7", kSyntax},
      {"\"\xff\"", "invalid unicode code point at line 1 column 3", kSyntax},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 5", kSyntax},
  };
  for (const auto& c : cases) {
    auto value = read_json(c.text);
    ASSERT_FALSE(value.has_value()) << c.text;
    EXPECT_EQ(value.error().text(), c.error) << c.text;
    EXPECT_EQ(value.error().kind, c.kind) << c.text;
    // The faults in this table lie in the outermost value or its own punctuation, so there is no
    // member or index to name.
    EXPECT_TRUE(value.error().path.empty()) << c.text;
  }
}

TEST(JsonReader, ErrorsInsideValuesCarryThePath) {
  // The path grows by a key or an index for each level entered: member a, element 1, member b. The
  // column still counts from the start of the line, where x is byte 14.
  auto value = read_json(R"({"a":[1,{"b":x}]})");
  ASSERT_FALSE(value.has_value());
  EXPECT_EQ(value.error().path, "a[1].b");
  EXPECT_EQ(value.error().detail(), "a[1].b: expected value at line 1 column 14");

  // The fault comes where a key is due inside a, so no name is known yet and "?" takes its place
  // in the path.
  auto key_error = read_json(R"({"a":{"b":1,}})");
  ASSERT_FALSE(key_error.has_value());
  EXPECT_EQ(key_error.error().detail(), "a.?: trailing comma at line 1 column 13");
}

TEST(JsonReader, StringsAndUnicode) {
  // The pair d83d, de00 joins into one code point: 0x10000 + (0x3d << 10) + 0x200 = 0x1f600, four
  // bytes in UTF-8. The third string holds the same characters unescaped and must give identical
  // bytes.
  auto value = read_json(R"(["\u00e9\ud83d\ude00","\"\\\/\b\f\n\r\t","é😀"])");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ((*value)[0].get<std::string>(), "\xc3\xa9\xf0\x9f\x98\x80");
  EXPECT_EQ((*value)[1].get<std::string>(), "\"\\/\b\f\n\r\t");
  EXPECT_EQ((*value)[2].get<std::string>(), "\xc3\xa9\xf0\x9f\x98\x80");
}

// Strings are scanned sixteen or eight bytes at a time: a byte that needs attention is found
// wherever it falls in a block or in the tail.
TEST(JsonReader, SpecialBytesAreFoundAtEveryPosition) {
  struct Case {
    std::string text;   // as it stands in the document
    std::string value;  // what it reads as; empty: an error
    std::string error;  // part of the error message
  };
  const std::vector<Case> cases = {
      {"\\\"", "\"", ""},
      {"\\\\", "\\", ""},
      {"\\n", "\n", ""},
      {"\xc3\xa9", "\xc3\xa9", ""},
      {"\x01", "", "control character"},
      {"\xff", "", "invalid unicode code point"},
  };
  // Up to 40 units cover two full blocks of sixteen plus a tail of eight, with the special piece
  // in each place from first to last. It counts as one unit even when it is two bytes long, so
  // those strings are a byte longer than length.
  for (std::size_t length = 1; length <= 40; ++length) {
    for (std::size_t at = 0; at < length; ++at) {
      for (const Case& c : cases) {
        const std::string before(at, 'a');
        const std::string after(length - at - 1, 'b');
        const std::string document = "\"" + before + c.text + after + "\"";
        SCOPED_TRACE(::testing::Message() << "length " << length << " at " << at << ": " << c.text);
        const auto read = read_json(document);
        if (c.error.empty()) {
          ASSERT_TRUE(read.has_value()) << read.error().message;
          EXPECT_EQ(read->get<std::string>(), before + c.value + after);
        } else {
          ASSERT_FALSE(read.has_value());
          // Only part of the message is compared, which lets the table hold a short form of the
          // control character text.
          EXPECT_NE(read.error().message.find(c.error), std::string::npos) << read.error().message;
        }
      }
    }
  }
}

// Long texts are handed over from the reader's buffer, short ones copied; either way every
// string of a document reads back whole, whatever came before it.
TEST(JsonReader, LongAndShortStringsInTurn) {
  const std::string long_plain(5000, 'a');
  const std::string long_escaped = std::string(3000, 'b') + "\n" + std::string(6000, 'c');
  // Long and short texts alternate so that each follows one of the other sort. The newline sends
  // 9001 bytes through unescaping, and the empty string at the end would show anything left over
  // from the text before it.
  Json expected = Json::array({long_plain, "short", long_escaped, "x", long_plain, ""});
  const auto read = read_json(write_json(expected));
  ASSERT_TRUE(read.has_value()) << read.error().message;
  EXPECT_EQ(*read, expected);
}

}  // namespace reader_test
}  // namespace wexo::json
