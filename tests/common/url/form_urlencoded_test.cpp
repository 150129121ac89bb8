// The application/x-www-form-urlencoded serializer.

#include <gtest/gtest.h>

#include "common/url/form_urlencoded.hpp"

namespace wexo {
namespace form_urlencoded_test {

TEST(FormUrlencoded, KeepsTheUnreservedSetAndEncodesEveryOtherByte) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"AZaz09*-._", "AZaz09*-._"},
      {"a b", "a+b"},
      {"http://127.0.0.1:6790", "http%3A%2F%2F127.0.0.1%3A6790"},
      {"+/=", "%2B%2F%3D"},
      {"~!'()", "%7E%21%27%28%29"},
      {"%&#?", "%25%26%23%3F"},
      {"\xC3\xA9", "%C3%A9"},
      {std::string_view("\0\n\x7F", 3), "%00%0A%7F"},
      {"", ""},
  };
  for (const auto& [text, encoded] : cases) EXPECT_EQ(form_urlencode(text), encoded) << text;
}

TEST(FormUrlencoded, PairsKeepTheirOrder) {
  EXPECT_EQ(form_urlencode_pairs({{"z", "1 2"}, {"a b", "x=y"}, {"", ""}}), "z=1+2&a+b=x%3Dy&=");
  EXPECT_EQ(form_urlencode_pairs({}), "");
}

}  // namespace form_urlencoded_test
}  // namespace wexo
