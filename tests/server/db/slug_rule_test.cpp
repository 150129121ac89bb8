// The slug rule of stored Apps, profiles and endpoints, and the slug candidate of a name.
#include "server/db/slug_rule.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace wexo::server::db {
namespace slug_rule_test {

TEST(Slugify, TurnsNamesIntoSlugCandidates) {
  struct Case {
    std::string name;
    std::string slug;
  };
  // Only ASCII letters and digits survive; any run of other characters becomes one hyphen, and
  // none is left at either end. The literal with \xAF is split because a hex escape would
  // otherwise swallow the "c" that follows.
  const Case cases[] = {
      {"  Hello, World!  ", "hello-world"},
      {"!!!", ""},
      {"", ""},
      {"\xC3\x9Cn\xC3\xAF"
       "code Name",
       "n-code-name"},
      {"--Already-Slugged--", "already-slugged"},
      {"snake_case and  spaces", "snake-case-and-spaces"},
      {"\xE2\x80\x83Tab\tSeparated\xE2\x80\x83", "tab-separated"},  // Unicode spaces are trimmed
      {"ABC123", "abc123"},
  };
  for (const Case& c : cases) EXPECT_EQ(slugify(c.name), c.slug) << c.name;
}

TEST(Slugify, StopsAfterSixtyFourCharactersWhichMayLeaveSixtyFive) {
  const std::string long_word(63, 'a');
  // 63 letters are still below the limit, so the hyphen and the "b" are added together, giving 63
  // + 2 = 65; the "c" then comes too late.
  const std::string over = slugify(long_word + " bc");
  EXPECT_EQ(over.size(), 65u);
  EXPECT_EQ(over, long_word + "-b");
  EXPECT_EQ(slugify(std::string(80, 'x')), std::string(64, 'x'));
  // A separator right at the limit leaves no trailing "-".
  const std::string at_limit(64, 'y');
  // The limit is already reached at 64, so the separator is never written.
  EXPECT_EQ(slugify(at_limit + " z"), at_limit);
}

TEST(Slugify, CollapsesSeparatorsAndMayEndAtSixtyFiveCharacters) {
  struct Case {
    std::string name, slug;
  };
  const std::string sixty_three(63, 'a');
  const std::string long_name = sixty_three + " bc";
  const Case cases[] = {
      {"  Hello, World!  ", "hello-world"},
      {"!?.,", ""},
      {"\xc3\x9c"
       "n\xc3\xaf"
       "code Name",
       "n-code-name"},
      {"--a__b--", "a-b"},
      {long_name, sixty_three + "-b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(slugify(c.name), c.slug);
  }
  EXPECT_EQ(slugify(long_name).size(), 65u);
}

// The accepted length runs from 3 to 64, so a result of slugify can still be refused: it may be
// empty or 65 characters long.
TEST(ProfileSlugRule, AcceptsOnlyLowercaseWordsWithSingleHyphens) {
  const std::string sixty_four(64, 'a');
  const std::string sixty_five(65, 'a');
  for (std::string_view good :
       {std::string_view("abc"), std::string_view("a-b"), std::string_view("0ab"), std::string_view(sixty_four)}) {
    EXPECT_TRUE(is_valid_profile_slug(good)) << good;
  }
  // The list must have a single element type, here const char*, hence c_str() on the long string.
  for (std::string_view bad : {"ab", "-ab", "ab-", "a--b", "aBc", "a_b", "a b", sixty_five.c_str()}) {
    EXPECT_FALSE(is_valid_profile_slug(bad)) << bad;
  }
}

}  // namespace slug_rule_test
}  // namespace wexo::server::db
