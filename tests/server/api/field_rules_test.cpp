// The text-field checks shared by the request handlers.
#include "server/api/validation/field_rules.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wexo::server::api {
namespace field_rules_test {

// Absent and blank differ here: absent leaves the stored value alone, blank removes it. A clear
// also has no new value, so a caller must look at changes() or the action and not take nullopt for
// "unchanged".
TEST(TextFieldUpdate, AbsentKeepsBlankClearsTextSets) {
  EXPECT_EQ(text_field_update("name", std::nullopt, 10).value(), TextFieldUpdate{});
  EXPECT_FALSE(text_field_update("name", std::nullopt, 10)->changes());

  const TextFieldUpdate cleared = text_field_update("name", std::string("   "), 10).value();
  EXPECT_EQ(cleared.action, TextFieldUpdate::Action::clear);
  EXPECT_TRUE(cleared.changes());
  EXPECT_EQ(cleared.new_value(), std::nullopt);

  const TextFieldUpdate set = text_field_update("name", std::string(" x "), 10).value();
  EXPECT_EQ(set.action, TextFieldUpdate::Action::set);
  EXPECT_EQ(set.new_value(), std::optional<std::string>("x"));

  // Eleven bytes against a limit of 10.
  auto too_long = text_field_update("name", std::string(11, 'a'), 10);
  ASSERT_FALSE(too_long.has_value());
  EXPECT_EQ(too_long.error().display(), "invalid name");
}

TEST(RequiredTextField, CountsBytesOfTheTrimmedText) {
  // "é" is two bytes: five of them are 10 bytes, five characters.
  std::string ten_bytes;
  for (int i = 0; i < 5; ++i) ten_bytes += "\xC3\xA9";
  // Fourteen bytes go in and pass a limit of 10, because the four outer spaces are trimmed before
  // counting.
  EXPECT_EQ(required_text_field("name", "  " + ten_bytes + "  ", 10).value(), ten_bytes);

  // Only six characters but eleven bytes, so a count of characters would let it through.
  std::string eleven_bytes = ten_bytes + "a";
  auto refused = required_text_field("name", eleven_bytes, 10);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), ApiError::Kind::Invalid);
  EXPECT_EQ(refused.error().display(), "invalid name");

  // The limit of 1000 rules out length as the reason. Explicit lengths keep the NUL bytes, at
  // which a plain literal would be cut off.
  for (std::string_view bad :
       {std::string_view("a\0b", 3), std::string_view("\0", 1), std::string_view(), std::string_view(" \t ")}) {
    auto r = required_text_field("name", bad, 1000);
    ASSERT_FALSE(r.has_value()) << bad.size();
    EXPECT_EQ(r.error().display(), "invalid name");
  }
}

TEST(ValidateRequiredText, TrimsAndCountsBytesAndRefusesControlCharacters) {
  // "€" is three bytes: 42 of them and two letters are 128 bytes, 43 of them 129 bytes in 43 characters.
  std::string euros;
  for (int i = 0; i < 42; ++i) euros += "\xE2\x82\xAC";
  // The leading three-byte sequence is a wide Unicode space, so trimming goes beyond ASCII. What
  // stays is 42 * 3 + 2 = 128 bytes, exactly the limit.
  EXPECT_EQ(validate_required_text("channel name", " \xE3\x80\x80" + euros + "ab\n", 128).value(), euros + "ab");
  // A no-break space inside the text is kept as it is; only the ends are trimmed.
  EXPECT_EQ(validate_required_text("channel name",
                                   "a b\xC2\xA0"
                                   "c",
                                   128)
                .value(),
            "a b\xC2\xA0"
            "c");

  // An escape followed by a letter ends its own string, so the letter is not read as a hex digit.
  const std::vector<std::string> refused = {
      "",        " \t\n\xE3\x80\x80",    euros + "\xE2\x82\xAC",     "a\tb",
      "a\nb",    std::string("a\0b", 3), std::string("a\x7F") + "b", std::string("a\xC2\x85") + "b",
      "\xC3\x28"};
  // Tabs and line breaks are trimmed at the ends but refused inside the text, as are other control
  // characters and bytes that are not valid UTF-8.
  for (const auto& text : refused) {
    auto r = validate_required_text("channel name", text, 128);
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error().kind(), ApiError::Kind::Invalid);
    EXPECT_EQ(r.error().display(), "channel name is invalid");
  }
}

// Absent and blank both mean "no value" here, with no third outcome as in TextFieldUpdate.
TEST(OptionalTextField, BlankIsNoneOtherwiseChecked) {
  EXPECT_EQ(optional_text_field("description", std::nullopt, 5).value(), std::nullopt);
  EXPECT_EQ(optional_text_field("description", std::string(""), 5).value(), std::nullopt);
  EXPECT_EQ(optional_text_field("description", std::string(" \n "), 5).value(), std::nullopt);
  EXPECT_EQ(optional_text_field("description", std::string(" ok "), 5).value(), std::optional<std::string>("ok"));
  // Two bytes fit the limit of 5, so the NUL is what gets it refused.
  auto bad = optional_text_field("description", std::string("a\0", 2), 5);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().display(), "invalid description");
}

}  // namespace field_rules_test
}  // namespace wexo::server::api
