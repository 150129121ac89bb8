/*
 * Pins down the limits and exact error texts of the protocol's field checks, covering identifiers,
 * free text, JSON values and channel ids, and how text is clipped before it is echoed. Most tests
 * pass a value to one check and reduce its result to a string through outcome, where an empty
 * string stands for success. Values on both sides of a limit are used, so a bound that shifts by
 * one fails a test. The field name given to a check becomes part of its error text, so a change of
 * wording breaks these tests as well.
 */
#include "gateway/protocol/field_checks.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wexo::protocol {
namespace field_checks_test {

// "" for success, else the error text.
std::string outcome(const Result<void, ProtocolError>& result) { return result ? "" : result.error(); }

// The innermost empty array counts as the first level: depth 1 gives [] and depth 3 gives [[[]]].
// A depth of 0 also gives [].
Json nested_arrays(std::size_t depth) {
  Json value = Json::array();
  for (std::size_t i = 1; i < depth; ++i) value = Json::array({std::move(value)});
  return value;
}

TEST(FieldChecks, ProtocolIdentifier) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // Lengths from 3 to 128 are accepted. The text holding a NUL is built with an explicit length,
  // since a plain literal would end at the NUL and be refused for its length instead of its
  // characters.
  const std::vector<Case> cases = {
      {"abc", ""},
      {std::string(128, 'a'), ""},
      {"A-z.0:9_", ""},
      {"ab", "invalid agent id length"},
      {"", "invalid agent id length"},
      {std::string(129, 'a'), "invalid agent id length"},
      {"a b", "invalid agent id characters"},
      {"a/b", "invalid agent id characters"},
      {"a+b", "invalid agent id characters"},
      {"caf\xc3\xa9", "invalid agent id characters"},
      {std::string("a\0b", 3), "invalid agent id characters"},
      {"a b" + std::string(200, 'x'), "invalid agent id length"},  // length is tested first
  };
  for (const Case& c : cases)
    EXPECT_EQ(outcome(validate_protocol_identifier("agent id", c.text)), c.expected) << c.text;
}

TEST(FieldChecks, IdentifierFieldBoundsAreInclusive) {
  EXPECT_EQ(outcome(ensure_identifier_field("nonce", std::string(32, 'a'), 32, 256)), "");
  EXPECT_EQ(outcome(ensure_identifier_field("nonce", std::string(256, 'a'), 32, 256)), "");
  EXPECT_EQ(outcome(ensure_identifier_field("nonce", std::string(31, 'a'), 32, 256)), "invalid nonce");
  EXPECT_EQ(outcome(ensure_identifier_field("nonce", std::string(257, 'a'), 32, 256)), "invalid nonce");
  // With the "=" this text has 32 characters, which is long enough, so the refusal comes from the
  // character. Length and character faults share one error text here.
  EXPECT_EQ(outcome(ensure_identifier_field("nonce", std::string(31, 'a').append("="), 32, 256)), "invalid nonce");
}

TEST(FieldChecks, TextField) {
  struct Case {
    std::string text;
    bool accepted;
  };
  // The limit passed below is 16, so 16 letters pass and 17 do not. Tab and newline are allowed,
  // but an embedded NUL is not.
  const std::vector<Case> cases = {
      {"a", true},
      {std::string(16, 'a'), true},
      {"tab\tand\nline", true},
      {"caf\xc3\xa9 \xe6\x96\x87", true},
      {"", false},
      {std::string(17, 'a'), false},
      {std::string("a\0b", 3), false},
      {"\xff", false},          // not UTF-8
      {"\xc3", false},          // cut sequence
      {"\xed\xa0\x80", false},  // surrogate
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(ensure_text_field("agent name", c.text, 16)), c.accepted ? "" : "invalid agent name") << c.text;
  }
}

TEST(FieldChecks, JsonFieldSize) {
  // The text {"data":""} takes 11 bytes, and the 89 letters bring it to 100. The limit is
  // inclusive, so 100 passes and 99 fails.
  const Json exact = Json::object({{"data", std::string(89, 'x')}});  // 100 bytes
  EXPECT_EQ(outcome(ensure_json_field_size("input", exact, 100)), "");
  EXPECT_EQ(outcome(ensure_json_field_size("input", exact, 99)), "input is too large");
  EXPECT_EQ(outcome(ensure_json_field_size("input", Json(), 4)), "");  // null counts 4 bytes
  EXPECT_EQ(outcome(ensure_json_field_size("input", Json(), 3)), "input is too large");
  // Escapes count as written.
  EXPECT_EQ(outcome(ensure_json_field_size("input", Json("\n"), 4)), "");
  EXPECT_EQ(outcome(ensure_json_field_size("input", Json("\n"), 3)), "input is too large");
}

TEST(FieldChecks, JsonFieldThatCannotBeReadBackIsInvalid) {
  // These values are far below the 1000-byte cap, so the error comes from their content: broken
  // UTF-8 in a value or a key, binary data that JSON text cannot express, or nesting one level
  // past the maximum.
  EXPECT_EQ(outcome(ensure_json_field_size("input", Json::array({"ok", "\xc3"}), 1000)), "invalid input");
  EXPECT_EQ(outcome(ensure_json_field_size("input", Json::object({{"\xff", 1}}), 1000)), "invalid input");
  EXPECT_EQ(outcome(ensure_json_field_size("input", Json::binary({1, 2}), 1000)), "invalid input");
  EXPECT_EQ(outcome(ensure_json_field_size("input", nested_arrays(MAX_JSON_FIELD_DEPTH), 1000)), "");
  EXPECT_EQ(outcome(ensure_json_field_size("input", nested_arrays(MAX_JSON_FIELD_DEPTH + 1), 1000)), "invalid input");
}

TEST(FieldChecks, ChannelId) {
  EXPECT_EQ(outcome(ensure_channel_id(0)), "channel id must be greater than zero");
  EXPECT_EQ(outcome(ensure_channel_id(1)), "");
  EXPECT_EQ(outcome(ensure_channel_id(UINT64_MAX)), "");
}

TEST(FieldChecks, EchoedTextIsClipped) {
  EXPECT_EQ(echoed_text(""), "");
  EXPECT_EQ(echoed_text(std::string(128, 'a')), std::string(128, 'a'));
  // The limit of 128 bytes covers the kept text and not the dots, so a clipped result can reach
  // 131 bytes. A cut never splits a character: when one spans bytes 127 to 129, the text is cut
  // back to 126 bytes.
  EXPECT_EQ(echoed_text(std::string(129, 'a')), std::string(128, 'a').append("..."));
  // 126 bytes, then a three-byte character across the cut.
  EXPECT_EQ(echoed_text(std::string(126, 'a').append("\xe6\x96\x87z")), std::string(126, 'a').append("..."));
}

}  // namespace field_checks_test
}  // namespace wexo::protocol
