#pragma once
// Bytes from the operating system's secure random source (OpenSSL's DRBG seeded by the OS).

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "common/bytes.hpp"
#include "common/result.hpp"

namespace wexo::crypto {

// Fills `out`; fails with an error text when the random source is unavailable.
Result<void, std::string> fill_random(std::span<std::uint8_t> out);

// `size` fresh random bytes, or the error text.
Result<Bytes, std::string> random_bytes(std::size_t size);

// N fresh random bytes as a fixed-size array (keys, nonces, seeds).
template <std::size_t N>
Result<std::array<std::uint8_t, N>, std::string> random_array() {
  std::array<std::uint8_t, N> out;
  WEXO_CHECK(fill_random(out));
  return out;
}

}  // namespace wexo::crypto
