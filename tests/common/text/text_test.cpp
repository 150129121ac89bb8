#include <gtest/gtest.h>

#include "common/text/debug_quote.hpp"
#include "common/text/toml_string.hpp"
#include "common/text/unicode.hpp"
#include "common/text/utf8_length.hpp"

namespace wexo {
namespace text_test {

TEST(TrimWhitespace, RemovesUnicodeWhiteSpaceAtBothEnds) {
  const std::pair<std::string, std::string> cases[] = {
      {"  a b  ", "a b"},
      {"\t\n\r\v\fx\n", "x"},
      {"\u00a0\u2003x\u3000\u2029", "x"},
      {"\u0085x\u0085", "x"},
      {" \u00a0\t x y\n\u2003 ", "x y"},  // ASCII and other white space mixed at both ends
      {"\u200bx", "\u200bx"},             // zero width space is not white space
      {"   ", ""},
      {"", ""},
      {"\xff x \xff", "\xff x \xff"},
      {"x\xe2\x80", "x\xe2\x80"},  // a cut sequence stays
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(trim_whitespace(input), expected) << input;
  EXPECT_EQ(trim_optional_text(std::string(" \n ")), std::nullopt);
  EXPECT_EQ(trim_optional_text(std::nullopt), std::nullopt);
  EXPECT_EQ(trim_optional_text(std::string(" v ")), "v");
}

TEST(Utf8, LengthAndPrefixCountCharacters) {
  const std::string text = "a\u00e9\u4e2d\U0001F600b";  // 1, 2, 3, 4 and 1 bytes
  EXPECT_EQ(utf8_length(text), 5u);
  EXPECT_EQ(utf8_length(""), 0u);
  const std::pair<std::size_t, std::string> prefixes[] = {
      {0, ""}, {1, "a"}, {2, "a\u00e9"}, {3, "a\u00e9\u4e2d"}, {4, "a\u00e9\u4e2d\U0001F600"}, {5, text}, {9, text}};
  for (const auto& [count, expected] : prefixes) EXPECT_EQ(utf8_prefix(text, count), expected) << count;
}

// Counted sixteen or eight bytes at a time: every kind of byte at every offset of texts up to 40 bytes.
TEST(Utf8, LengthCountsEveryStartingByteAtEveryOffset) {
  for (const std::string piece : {"\u00e9", "\u4e2d", "\U0001F600", "\x80", "\xbf", "\xff", "\x7f", "\xc0"}) {
    for (std::size_t before = 0; before <= 36; ++before) {
      const std::string text = std::string(before, 'a') + piece + "bc";
      std::size_t expected = 0;
      for (const char byte : text) expected += (static_cast<unsigned char>(byte) & 0xC0) != 0x80 ? 1 : 0;
      EXPECT_EQ(utf8_length(text), expected) << before;
    }
  }
  EXPECT_EQ(utf8_length(std::string(64, '\x80')), 0u);
  EXPECT_EQ(utf8_length(std::string(64, 'a')), 64u);
  EXPECT_EQ(utf8_length(std::string(64, '\xc0')), 64u);
  // Past 255 blocks of sixteen, where the lane counts are summed and start again.
  std::string long_text;
  for (int i = 0; i < 1500; ++i) long_text += "a\u00e9\u4e2d";  // 3 characters in 6 bytes
  EXPECT_EQ(utf8_length(long_text), 4500u);
  EXPECT_EQ(utf8_length(std::string(16 * 600 + 3, '\x80')), 0u);
}

TEST(Utf8, Validity) {
  EXPECT_TRUE(is_valid_utf8("plain \u00e9\u4e2d\U0001F600"));
  for (const char* bad : {"\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\x80", "\xe2\x82"}) {
    EXPECT_FALSE(is_valid_utf8(bad)) << bad;
    // ASCII is passed over eight bytes at a time: the fault is found at every offset.
    for (std::size_t before = 0; before <= 20; ++before) {
      EXPECT_FALSE(is_valid_utf8(std::string(before, 'a') + bad + "bcdefghij")) << before;
      EXPECT_TRUE(is_valid_utf8(std::string(before, 'a') + "\u4e2d" + "bcdefghij")) << before;
    }
  }
}

TEST(DebugQuote, Escapes) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "\"\""},
      {"cloud", "\"cloud\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"t\tn\nr\r", "\"t\\tn\\nr\\r\""},
      {std::string("z\0z", 3), "\"z\\0z\""},
      {"\x1b[0m\x7f", "\"\\u{1b}[0m\\u{7f}\""},
      {"caf\u00e9", "\"caf\u00e9\""},
      // NOLINTNEXTLINE(misc-misleading-bidirectional): the bidirectional override is the input under test
      {"\u202e", "\"\\u{202e}\""},
      {"\xff", "\"\\x{ff}\""},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(debug_quote(input), expected);
}

TEST(TomlString, ChoosesAFormThatReadsBack) {
  const std::pair<std::string, std::string> cases[] = {
      {"http://127.0.0.1:6790", "\"http://127.0.0.1:6790\""},
      {"", "\"\""},
      {"tab\tok", "\"tab\tok\""},
      {"it's", "\"it's\""},
      {"C:\\wexo\\db", "'C:\\wexo\\db'"},
      {"say \"hi\"", "'say \"hi\"'"},
      {"it's \"x\"", "\"it's \\\"x\\\"\""},
      {"line\nbreak", "\"line\\nbreak\""},
      {"bell\x07", "\"bell\\u0007\""},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(toml_string(input), expected);
}

}  // namespace text_test
}  // namespace wexo
