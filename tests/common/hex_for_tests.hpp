/*
 * Converts between hex text and bytes for tests, reporting malformed input as a test failure while
 * still returning a value.
 */
#pragma once
// Hex text <-> bytes for writing test vectors compactly. Test-only; malformed input aborts the test.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/bytes.hpp"

namespace wexo::testing {

inline Bytes from_hex(std::string_view hex) {
  // A bad digit is recorded as a failure and counts as 0, so decoding runs on.
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    ADD_FAILURE() << "bad hex digit " << c;
    return 0;
  };
  if (hex.size() % 2 != 0) ADD_FAILURE() << "odd hex length " << hex.size();
  Bytes out;
  // The bound skips an unpaired last digit: "abc" gives the single byte 0xab.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(nibble(hex[i]) * 16 + nibble(hex[i + 1])));
  }
  return out;
}

template <typename Range>
std::string to_hex(const Range& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

// A wrong size is recorded as a failure; surplus bytes are then dropped, and missing ones stay
// zero from the initialiser.
template <typename Array>
Array array_from_hex(std::string_view hex) {
  Bytes bytes = from_hex(hex);
  Array out{};
  EXPECT_EQ(bytes.size(), out.size());
  std::copy_n(bytes.begin(), std::min(bytes.size(), out.size()), out.begin());
  return out;
}

}  // namespace wexo::testing
