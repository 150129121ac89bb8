/*
 * Chains small digit parsers to show how a Result carries a value or an error through WEXO_TRY and
 * through transform, and_then and or_else.
 */
#include "common/result.hpp"

#include <gtest/gtest.h>

#include <string>

namespace wexo {
namespace result_test {

Result<int, std::string> parse_digit(char c) {
  if (c < '0' || c > '9') return unexpected(std::string("not a digit"));
  return c - '0';
}

Result<int, std::string> sum_of_digits(char a, char b) {
  // On failure WEXO_TRY returns the error from this function, so for ('x', '4') the second digit
  // is not parsed.
  WEXO_TRY(int x, parse_digit(a));
  WEXO_TRY(int y, parse_digit(b));
  return x + y;
}

TEST(Result, ChainsAndPropagatesTheFirstFailure) {
  EXPECT_EQ(sum_of_digits('3', '4').value(), 7);
  EXPECT_EQ(sum_of_digits('x', '4').error(), "not a digit");
  auto doubled = parse_digit('4').transform([](int v) { return v * 2; });
  EXPECT_EQ(*doubled, 8);
  // and_then takes a callback that itself returns a Result, where transform wraps a plain value;
  // on the failed 'z' the callback is skipped.
  auto chained = parse_digit('z').and_then([](int v) { return parse_digit(static_cast<char>('0' + v)); });
  EXPECT_FALSE(chained.has_value());
  auto recovered = parse_digit('z').or_else([](std::string) { return Result<int, std::string>(0); });
  EXPECT_EQ(*recovered, 0);
  Result<void, std::string> failed = unexpected(std::string("boom"));
  EXPECT_EQ(failed.error(), "boom");
  EXPECT_TRUE((Result<void, std::string>{}).has_value());
}

}  // namespace result_test
}  // namespace wexo
