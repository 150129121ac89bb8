#pragma once
// Readings of the system's wall clock as milliseconds since the Unix epoch. Code that needs time to
// be controllable in tests takes it from the injectable clock of common/async instead and converts
// with `unix_ms_since_epoch`.

#include <cstdint>

#include "common/result.hpp"
#include "common/time/timestamp.hpp"

namespace wexo {

// Why a wall-clock reading is no usable millisecond count. Callers word it in their own texts
// (e.g. "system clock is before the Unix epoch").
enum class ClockFault {
  before_epoch,  // the clock reads earlier than 1970-01-01T00:00:00Z
  too_large,     // the millisecond count does not fit an unsigned 64-bit number
};

// Whole seconds x 1000 plus the whole milliseconds of the current second, or why not.
Result<std::uint64_t, ClockFault> unix_ms_since_epoch(Timestamp at);

// The system clock, fallibly: for callers that report a bad clock.
Result<std::uint64_t, ClockFault> system_unix_ms();

// The system clock for runtime timestamps: 0 before the epoch, saturating at 2^64 - 1.
std::uint64_t runtime_now_ms();

// The system clock as an instant.
Timestamp system_now();

}  // namespace wexo
