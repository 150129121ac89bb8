#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/config/toml_document.hpp"

namespace wexo::cli {
namespace {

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

}  // namespace
}  // namespace wexo::cli
