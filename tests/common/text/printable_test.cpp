/*
 * Checks that C0, DEL and C1 control characters and invalid UTF-8 are refused, and that the length
 * limits are inclusive.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/text/printable.hpp"

namespace wexo {
namespace printable_test {

TEST(PrintableText, ControlCharactersAndLengths) {
  struct Case {
    std::string text;
    bool printable;
  };
  // The null row passes its length, 5, or the string would end before the null. U+009F is the last
  // C1 control, so U+00A0 passes.
  const std::vector<Case> cases = {
      {"plain text with spaces", true},
      {"caf\xC3\xA9 \xE2\x82\xAC", true},
      {"tab\there", false},
      {std::string("nul\0x", 5), false},
      {"del\x7F", false},
      {"c1 \xC2\x80", false},
      {"c1 \xC2\x9F", false},
      {"after c1 \xC2\xA0", true},
      {"not utf-8 \xFF", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_free_of_control_characters(c.text), c.printable) << c.text;
  EXPECT_FALSE(is_printable_text(std::string(15, 'a'), 16, 512));
  EXPECT_TRUE(is_printable_text(std::string(16, 'a'), 16, 512));
  EXPECT_TRUE(is_printable_text(std::string(512, 'a'), 16, 512));
  EXPECT_FALSE(is_printable_text(std::string(513, 'a'), 16, 512));
}

}  // namespace printable_test
}  // namespace wexo
