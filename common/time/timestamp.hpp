#pragma once
// Instants on the wall clock. `Timestamp` counts nanoseconds since the Unix epoch in a signed 64-bit
// number, so it covers the years 1677 to 2262; every text reader refuses instants outside that span.

#include <chrono>
#include <cstdint>

namespace wexo {

using Timestamp = std::chrono::sys_time<std::chrono::nanoseconds>;

// Whole milliseconds since the epoch, rounded towards the past (-1 for 1969-12-31T23:59:59.9995Z).
constexpr std::int64_t to_unix_ms(Timestamp at) noexcept {
  return std::chrono::floor<std::chrono::milliseconds>(at).time_since_epoch().count();
}

// Saturates at the ends of the representable span.
constexpr Timestamp from_unix_ms(std::int64_t ms) noexcept {
  constexpr std::int64_t limit = INT64_MAX / 1'000'000;
  if (ms > limit) return Timestamp::max();
  if (ms < -limit) return Timestamp::min();
  return Timestamp(std::chrono::milliseconds(ms));
}

}  // namespace wexo
