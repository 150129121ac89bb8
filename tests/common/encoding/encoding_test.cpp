/*
 * Checks hex and base64 in both directions with fixed vectors, then with generated data, and pins
 * the exact wording of the errors for malformed text. The base64 tests run over three variants,
 * which differ in alphabet and in padding. Decoders here return either bytes or an error message,
 * so a test that reads the message first makes sure that decoding failed.
 */
#include "common/encoding/base64.hpp"
#include "common/encoding/hex.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace wexo {
namespace encoding_test {

TEST(Hex, WritesLowerCaseAndReadsEitherCase) {
  // 0x00 and 0x10 show that a leading zero digit is kept: two characters come out for a byte
  // whatever its value.
  const Bytes bytes{0x00, 0xff, 0x10, 0xab};
  EXPECT_EQ(hex_encode(bytes), "00ff10ab");
  EXPECT_EQ(hex_encode(std::string_view("Hi")), "4869");
  EXPECT_EQ(hex_encode(Bytes{}), "");
  EXPECT_EQ(hex_decode("00FF10aB").value(), bytes);
  EXPECT_EQ(hex_decode("").value(), Bytes{});
}

TEST(Hex, RefusesOddLengthAndForeignCharacters) {
  // Positions in the messages count from 0. "abc" holds valid digits only, so its length is the
  // one fault to report; "00 1" has an even length, so there the space is. An unprintable
  // character is shown as an escape, not written raw.
  EXPECT_EQ(hex_decode("abc").error(), "Odd number of digits");
  EXPECT_EQ(hex_decode("0g").error(), "Invalid character 'g' at position 1");
  EXPECT_EQ(hex_decode("00 1").error(), "Invalid character ' ' at position 2");
  EXPECT_EQ(hex_decode("0\n").error(), "Invalid character '\\x0a' at position 1");
}

TEST(Base64, WritesTheRfc4648Vectors) {
  struct Case {
    std::string_view data, standard, no_pad;
  };
  const Case cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
  };
  // "f" is 0x66, binary 01100110. It splits into 011001 = 25 = 'Z' and 10 padded to 100000 = 32 =
  // 'g'. None of these vectors needs symbol 62 or 63, so the URL-safe text equals the standard
  // text without padding.
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode(c.data, Base64::standard), c.standard);
    EXPECT_EQ(base64_encode(c.data, Base64::standard_no_pad), c.no_pad);
    EXPECT_EQ(base64_encode(c.data, Base64::url_safe_no_pad), c.no_pad);
    EXPECT_EQ(base64_decode(c.standard, Base64::standard).value(), to_bytes(c.data));
    EXPECT_EQ(base64_decode(c.no_pad, Base64::standard_no_pad).value(), to_bytes(c.data));
    EXPECT_EQ(base64_decode(c.no_pad, Base64::url_safe_no_pad).value(), to_bytes(c.data));
  }
  // These two bytes split into 62, 63 and 60. The first two are the symbols on which the alphabets
  // differ, hence "+/8" against "-_8".
  const Bytes high{0xfb, 0xff};
  EXPECT_EQ(base64_encode(high, Base64::standard), "+/8=");
  EXPECT_EQ(base64_encode(high, Base64::standard_no_pad), "+/8");
  EXPECT_EQ(base64_encode(high, Base64::url_safe_no_pad), "-_8");
  EXPECT_EQ(base64_decode("-_8", Base64::url_safe_no_pad).value(), high);
}

TEST(Base64, EveryLengthRoundTripsInEveryVariant) {
  // The fixed seed makes the bytes the same on each run, so a failure can be repeated.
  std::mt19937 random(7);
  for (Base64 variant : {Base64::standard, Base64::standard_no_pad, Base64::url_safe_no_pad}) {
    // Lengths 0 to 69 go through the three remainders modulo 3 many times, and with them the three
    // forms the last group can take.
    for (std::size_t length = 0; length < 70; ++length) {
      Bytes data(length);
      for (auto& byte : data) byte = static_cast<std::uint8_t>(random());
      std::string text = base64_encode(data, variant);
      auto back = base64_decode(text, variant);
      ASSERT_TRUE(back.has_value()) << text << ": " << back.error();
      EXPECT_EQ(*back, data);
    }
  }
}

TEST(Base64, RefusesNonCanonicalText) {
  struct Case {
    Base64 variant;
    std::string text;
    std::string reason;
  };
  // Symbols are given as decimal byte values and offsets count from 0, so '=' is 61. In "Zh==" the
  // 'h' is 33, binary 100001; one byte uses just its top two bits, and the low four are not zero.
  // The rows also fix which fault wins: "Zm9\xc3\xa9" has foreign bytes at offsets 3 and 4, and
  // the leftover fifth byte is the one reported.
  const Case cases[] = {
      // Padding missing, short or surplus.
      {Base64::standard, "Zg", "Invalid padding"},
      {Base64::standard, "Zg=", "Invalid padding"},
      {Base64::standard, "Zm8", "Invalid padding"},
      {Base64::standard, "Zg===", "Invalid symbol 61, offset 2."},
      {Base64::standard, "Z===", "Invalid symbol 61, offset 1."},
      {Base64::standard, "=", "Invalid symbol 61, offset 0."},
      {Base64::standard, "====", "Invalid symbol 61, offset 0."},
      {Base64::standard, "Zg==Zm9v", "Invalid symbol 61, offset 2."},
      {Base64::standard, "Zm=v", "Invalid symbol 61, offset 2."},
      // Padding where the variant has none.
      {Base64::standard_no_pad, "Zg==", "Invalid padding"},
      {Base64::standard_no_pad, "Zm8=", "Invalid padding"},
      {Base64::url_safe_no_pad, "-_8=", "Invalid padding"},
      // Non-zero unused bits in the last character.
      {Base64::standard, "Zh==", "Invalid last symbol 104, offset 1."},
      {Base64::standard, "Zm9=", "Invalid last symbol 57, offset 2."},
      {Base64::standard_no_pad, "Zh", "Invalid last symbol 104, offset 1."},
      {Base64::url_safe_no_pad, "-_9", "Invalid last symbol 57, offset 2."},
      // A last group of one character.
      {Base64::standard, "Z", "Invalid input length: 1"},
      {Base64::standard, "Zm9vY", "Invalid input length: 5"},
      {Base64::url_safe_no_pad, "Zm9vY", "Invalid input length: 5"},
      // White space.
      {Base64::standard, "Zm9v\n", "Invalid symbol 10, offset 4."},
      {Base64::standard, "Zm 9v", "Invalid symbol 32, offset 2."},
      {Base64::standard, " Zm9v", "Invalid symbol 32, offset 0."},
      {Base64::standard, "Zm9v\r\nZm9v", "Invalid symbol 13, offset 4."},
      {Base64::url_safe_no_pad, "Zm9v ", "Invalid symbol 32, offset 4."},
      // The other alphabet.
      {Base64::standard, "Zm-v", "Invalid symbol 45, offset 2."},
      {Base64::standard_no_pad, "Zm_v", "Invalid symbol 95, offset 2."},
      {Base64::url_safe_no_pad, "+/8", "Invalid symbol 43, offset 0."},
      {Base64::url_safe_no_pad, "Zm9v/w", "Invalid symbol 47, offset 4."},
      // Outside both alphabets.
      {Base64::standard, "Zm9v*A==", "Invalid symbol 42, offset 4."},
      {Base64::standard, "Zm9\xc3\xa9", "Invalid symbol 169, offset 4."},
      {Base64::standard, "Zm\xc3\xa9", "Invalid symbol 195, offset 2."},
  };
  for (const auto& c : cases) {
    // Names the input in a failure of either check below.
    SCOPED_TRACE(c.text);
    auto decoded = base64_decode(c.text, c.variant);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error(), c.reason);
  }
}

}  // namespace encoding_test
}  // namespace wexo
