/*
 * Pins the exact text that build_machine_proof_message produces, since any changed byte would make
 * a proof over it differ. The message is nine lines joined by newlines, and lines_of cuts it up so
 * that tests can check each line by index. One test fixes the whole text, one changes the followup
 * or the token and compares with a base message, and one checks the number format.
 */
#include "gateway/protocol/machine_proof.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace wexo::protocol {
namespace machine_proof_test {

constexpr const char* kAudience = "wss://relay.example/v1/agent-gateway/connect";
constexpr const char* kNonce = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
constexpr const char* kMachineId = "machine-21fe31dfa154a261626bf854046fd2271b7bed4b6abe45aa58877ef47f9721b9";
constexpr const char* kEmptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Splits at each newline and keeps empty lines, so "a\n\nb" gives "a", "" and "b". The rest after
// the last newline is always added, even when empty, so indexes stay true to the message.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  lines.push_back(text.substr(start));
  return lines;
}

TEST(MachineProofMessage, WithoutFollowupOrTokenIsTheNineFixedLines) {
  const std::string text =
      build_machine_proof_message("A", "N", 1700000000000, 1700000000250, "M", std::nullopt, std::nullopt);
  EXPECT_EQ(text,
            "wexo.agent-gateway/1\nA\nN\n1700000000000\n1700000000250\nM\ngateway\n\n"
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // Eight newlines separate nine lines, so the last line has no newline behind it. The absent
  // followup still takes up its own empty line.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 8);
  EXPECT_EQ(text.find('\r'), std::string::npos);
}

TEST(MachineProofMessage, FollowupAndTokenChangeOnlyTheirLines) {
  const auto base = lines_of(build_machine_proof_message(kAudience, kNonce, 1700000000000, 1700000000250, kMachineId,
                                                         std::nullopt, std::nullopt));
  ASSERT_EQ(base.size(), 9u);
  EXPECT_EQ(base[0], "wexo.agent-gateway/1");
  EXPECT_EQ(base[1], kAudience);
  EXPECT_EQ(base[2], kNonce);
  EXPECT_EQ(base[5], kMachineId);
  EXPECT_EQ(base[6], "gateway");
  EXPECT_EQ(base[7], "");
  EXPECT_EQ(base[8], kEmptyDigest);

  // One optional argument is set per case. All lines except changed_line must equal the base
  // message.
  struct Case {
    std::optional<std::string_view> followup;
    std::optional<std::string_view> token;
    std::size_t changed_line;
    const char* expected;
  };
  const Case cases[] = {
      // SHA-256("t")
      {std::nullopt, "t", 8, "e3b98a4da31a127d4bde6e43033f66ba274cab0eb7eb1c70ec41402bf6273dd8"},
      // The empty token hashes like no token at all.
      {std::nullopt, "", 8, kEmptyDigest},
      {"enroll-123", std::nullopt, 7, "enroll-123"},
      {" padded followup ", std::nullopt, 7, " padded followup "},
      {"", std::nullopt, 7, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.changed_line);
    const auto lines = lines_of(
        build_machine_proof_message(kAudience, kNonce, 1700000000000, 1700000000250, kMachineId, c.followup, c.token));
    ASSERT_EQ(lines.size(), 9u);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // For an empty token or followup the expected text equals the base line, so empty and absent
      // give the same message. Padding in a followup is kept as it is.
      EXPECT_EQ(lines[i], i == c.changed_line ? std::string(c.expected) : base[i]) << "line " << i;
    }
  }
}

TEST(MachineProofMessage, NumbersAreWrittenInPlainDecimal) {
  // The second number is the largest unsigned 64-bit value; a signed conversion would print it as
  // negative. Empty strings still keep their lines, so the numbers stay at indexes 3 and 4.
  const auto lines = lines_of(build_machine_proof_message("", "", 0, 18446744073709551615ull, "", "", std::nullopt));
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[3], "0");
  EXPECT_EQ(lines[4], "18446744073709551615");
}

}  // namespace machine_proof_test
}  // namespace wexo::protocol
