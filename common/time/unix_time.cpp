#include "common/time/unix_time.hpp"

#include <limits>

namespace wexo {

Result<std::uint64_t, ClockFault> unix_ms_since_epoch(Timestamp at) {
  // A signed 64-bit microsecond count always fits as milliseconds, so `too_large` cannot arise from
  // a Timestamp; it stays in the fault set for callers that word both cases.
  if (at.time_since_epoch() < std::chrono::microseconds::zero()) {
    return unexpected(ClockFault::before_epoch);
  }
  return static_cast<std::uint64_t>(to_unix_ms(at));
}

Result<std::uint64_t, ClockFault> system_unix_ms() { return unix_ms_since_epoch(system_now()); }

std::uint64_t runtime_now_ms() {
  auto reading = system_unix_ms();
  if (reading) return *reading;
  return reading.error() == ClockFault::before_epoch ? 0 : std::numeric_limits<std::uint64_t>::max();
}

Timestamp system_now() { return std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now()); }

}  // namespace wexo
