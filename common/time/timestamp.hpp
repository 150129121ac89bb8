#pragma once
// Instants on the wall clock. `Timestamp` counts microseconds since the Unix epoch in a signed 64-bit
// number, the precision PostgreSQL keeps, so it covers about 292,000 years either side of 1970 (the
// years -290308 to 294247); what the text readers accept is said with each of them.

#include <chrono>
#include <cstdint>

namespace wexo {

using Timestamp = std::chrono::sys_time<std::chrono::microseconds>;

// Whole milliseconds since the epoch, rounded towards the past (-1 for 1969-12-31T23:59:59.9995Z).
// (Integer arithmetic: std::chrono::floor overflows near Timestamp::min().)
constexpr std::int64_t to_unix_ms(Timestamp at) noexcept {
  std::int64_t us = at.time_since_epoch().count();
  std::int64_t ms = us / 1'000;
  return us % 1'000 < 0 ? ms - 1 : ms;
}

// Saturates at the ends of the representable span.
constexpr Timestamp from_unix_ms(std::int64_t ms) noexcept {
  constexpr std::int64_t limit = INT64_MAX / 1'000;
  if (ms > limit) return Timestamp::max();
  if (ms < -limit) return Timestamp::min();
  return Timestamp(std::chrono::milliseconds(ms));
}

}  // namespace wexo
