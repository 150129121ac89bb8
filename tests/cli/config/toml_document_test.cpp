#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/config/toml_document.hpp"
#include "common/text/unicode.hpp"

namespace wexo::cli {
namespace toml_document_test {

TEST(ParseTomlDocument, BuildsTheValueTree) {
  const auto value = parse_toml_document(
      "top = 'x'\n"
      "[server]\n"
      "address = \"http://127.0.0.1:6790\"\n"
      "port = 6790\n"
      "neg = -5\n"
      "ratio = 1.5\n"
      "on = true\n"
      "when = 1979-05-27T07:32:00Z\n"
      "day = 1979-05-27\n"
      "[[server.list]]\n"
      "a = 1\n"
      "[[server.list]]\n"
      "b = [1, 'two']\n");
  ASSERT_TRUE(value.has_value()) << value.error();
  const nlohmann::json& server = (*value)["server"];
  EXPECT_EQ((*value)["top"], "x");
  EXPECT_EQ(server["address"], "http://127.0.0.1:6790");
  EXPECT_TRUE(server["port"].is_number_unsigned());
  EXPECT_EQ(server["port"].get<std::uint64_t>(), 6790u);
  EXPECT_TRUE(server["neg"].is_number_integer() && !server["neg"].is_number_unsigned());
  EXPECT_EQ(server["neg"].get<std::int64_t>(), -5);
  EXPECT_TRUE(server["ratio"].is_number_float());
  EXPECT_EQ(server["on"], true);
  EXPECT_EQ(server["when"], "1979-05-27T07:32:00Z");
  EXPECT_EQ(server["day"], "1979-05-27");
  ASSERT_TRUE(server["list"].is_array());
  EXPECT_EQ(server["list"].size(), 2u);
  EXPECT_EQ(server["list"][1]["b"][1], "two");
}

TEST(ParseTomlDocument, InlineTablesAndDottedKeysReadLikeHeaders) {
  const auto headers = parse_toml_document("[server]\naddress = \"a\"\n[server.dashboard]\naddress = \"d\"\n");
  const auto inline_form = parse_toml_document("server = { address = \"a\", dashboard = { address = \"d\" } }\n");
  const auto dotted = parse_toml_document("server.dashboard.address = \"d\"\nserver.address = \"a\"\n");
  ASSERT_TRUE(headers && inline_form && dotted);
  EXPECT_EQ(*headers, *inline_form);
  EXPECT_EQ(*headers, *dotted);
}

TEST(ParseTomlDocument, SyntaxErrorsNameTheirPosition) {
  const std::string cases[] = {
      "[server]\naddress = \n",
      "a = 1\na = 2\n",
      "[server\n",
  };
  for (const std::string& text : cases) {
    const auto value = parse_toml_document(text);
    ASSERT_FALSE(value.has_value()) << text;
    EXPECT_TRUE(value.error().starts_with("TOML parse error at line ")) << value.error();
  }
}

std::string repeated(std::string_view piece, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += piece;
  return out;
}

// Each dotted-key or header segment nests one level deeper; a line of thousands overflowed the stack.
TEST(ParseTomlDocument, DotsPerLineAreBounded) {
  const auto refused = parse_toml_document("x = 1\n" + repeated("a.", 129) + "a = 1\n");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "TOML parse error at line 2, column 258: more than 128 dots on one line");
  EXPECT_FALSE(parse_toml_document("a" + repeated(".a", 200000) + " = 1\n").has_value());
  EXPECT_FALSE(parse_toml_document("[" + repeated("a.", 200000) + "a]\n").has_value());

  // The deepest document the bound lets through: a header, a dotted key, nested arrays and an inline
  // table with dotted keys, each at its limit.
  const std::string deepest = "[" + repeated("h.", 128) + "h]\n" + repeated("k.", 128) + "k = " + repeated("[", 254) +
                              "\n{" + repeated("i.", 128) + "i = 1}\n" + repeated("]", 254) + "\n";
  const auto accepted = parse_toml_document(deepest);
  ASSERT_TRUE(accepted.has_value()) << accepted.error();
  const nlohmann::json* node = &*accepted;
  for (int i = 0; i < 129; ++i) node = &(*node)["h"];
  for (int i = 0; i < 129; ++i) node = &(*node)["k"];
  for (int i = 0; i < 254; ++i) node = &(*node)[0];
  for (int i = 0; i < 129; ++i) node = &(*node)["i"];
  EXPECT_EQ(*node, 1);
}

// The parser asks whether a non-ASCII character is white space wherever white space may stand. For
// these ranges toml++'s own answer was undefined behaviour; every character must get a defined one.
TEST(ParseTomlDocument, NonAsciiCharactersWhereWhiteSpaceMayStand) {
  const std::pair<char32_t, char32_t> ranges[] = {{0xA1, 0x499}, {0x2C5E, 0x3057}, {0xFB26, 0xFEFE}};
  for (const auto& [first, last] : ranges) {
    for (char32_t c = first; c <= last; ++c) {
      if (c == 0x3000) continue;  // white space itself
      std::string character;
      append_utf8(character, c);
      SCOPED_TRACE(static_cast<unsigned>(c));
      // No bare key or header may start with it.
      EXPECT_FALSE(parse_toml_document("[" + character + "server]\n").has_value());
      // After a line-ending backslash in a multi-line string, white space is skipped up to it.
      const auto value = parse_toml_document("a = \"\"\"x\\\n  " + character + "\"\"\"\n");
      ASSERT_TRUE(value.has_value()) << value.error();
      EXPECT_EQ((*value)["a"], "x" + character);
    }
  }
}

}  // namespace toml_document_test
}  // namespace wexo::cli
