/*
 * Draws random bytes and arrays and compares strings and buffers for equality. Random output has
 * no exact answer to test, so those checks rest on sizes, on distinctness and on bounds that
 * chance practically never crosses.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "common/crypto/constant_time.hpp"
#include "common/crypto/random.hpp"

namespace wexo::crypto {
namespace random_test {

TEST(CryptoRandom, GivesTheAskedSizeAndFreshBytes) {
  EXPECT_TRUE(random_bytes(0).value().empty());
  std::set<Bytes> seen;
  for (int i = 0; i < 16; ++i) {
    const Bytes bytes = random_bytes(32).value();
    ASSERT_EQ(bytes.size(), 32u);
    seen.insert(bytes);
  }
  EXPECT_EQ(seen.size(), 16u);
  const auto a = random_array<12>().value();
  const auto b = random_array<12>().value();
  EXPECT_NE(a, b);
}

TEST(CryptoRandom, FillsTheWholeBuffer) {
  // 4096 random bytes with no zero byte at all is as good as impossible; a short fill would leave zeros.
  Bytes buffer(4096, 0);
  ASSERT_TRUE(fill_random(buffer).has_value());
  std::size_t zeros = 0;
  for (std::uint8_t b : buffer) zeros += b == 0 ? 1 : 0;
  // Chance gives about 4096 / 256 = 16 zeros, so a limit of 64 leaves wide room.
  EXPECT_LT(zeros, 64u);
  const std::size_t tail_zeros = std::size_t(
      std::find_if(buffer.rbegin(), buffer.rend(), [](std::uint8_t b) { return b != 0; }) - buffer.rbegin());
  // Four or more zeros at the very end come up by chance about once in 2^32 runs, so this bound
  // catches a fill that stops a few bytes early.
  EXPECT_LT(tail_zeros, 4u);
}

TEST(CryptoConstantTime, EqualsOnlyForSameLengthAndBytes) {
  struct Case {
    std::string a, b;
    bool equal;
  };
  // The explicit length 3 keeps the bytes after the NUL. Built from the bare literals, both
  // strings would be just "a" and the unequal pair would compare equal.
  const Case cases[] = {
      {"", "", true},
      {"token", "token", true},
      {"token", "tokem", false},
      {"token", "Token", false},
      {"token", "token ", false},
      {"token", "", false},
      {std::string("a\0b", 3), std::string("a\0c", 3), false},
      {std::string("a\0b", 3), std::string("a\0b", 3), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(constant_time_equals(c.a, c.b), c.equal) << c.a << " vs " << c.b;
    EXPECT_EQ(constant_time_equals(c.b, c.a), c.equal) << c.b << " vs " << c.a;
  }
  const Bytes bytes = {1, 2, 3};
  EXPECT_TRUE(constant_time_equals(bytes, Bytes{1, 2, 3}));
  EXPECT_FALSE(constant_time_equals(bytes, Bytes{1, 2, 4}));
}

}  // namespace random_test
}  // namespace wexo::crypto
