#pragma once
// The durations of the monitor's events and records: whole seconds and nanoseconds, as the sources
// report them (milliseconds on the wire, monotonic differences inside the program). An absent
// duration is an empty std::optional.

#include <chrono>
#include <compare>
#include <cstdint>

namespace wexo::cli {

struct MonitorDuration {
  std::uint64_t seconds = 0;
  std::uint32_t nanos = 0;  // below 1,000,000,000

  static constexpr MonitorDuration from_millis(std::uint64_t ms) noexcept {
    return {ms / 1000, static_cast<std::uint32_t>(ms % 1000 * 1'000'000)};
  }
  // A monotonic difference; a negative one counts as zero.
  static constexpr MonitorDuration from_steady(std::chrono::steady_clock::duration d) noexcept {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
    if (ns <= 0) return {};
    return {static_cast<std::uint64_t>(ns / 1'000'000'000), static_cast<std::uint32_t>(ns % 1'000'000'000)};
  }
  // Seconds x 1000 + nanoseconds / 1,000,000, rounded down and saturating.
  constexpr std::uint64_t whole_millis() const noexcept {
    constexpr std::uint64_t kMax = UINT64_MAX;
    const std::uint64_t extra = nanos / 1'000'000;
    if (seconds > (kMax - extra) / 1000) return kMax;
    return seconds * 1000 + extra;
  }
  constexpr double as_seconds() const noexcept { return static_cast<double>(seconds) + nanos / 1e9; }
  constexpr bool is_zero() const noexcept { return seconds == 0 && nanos == 0; }

  friend constexpr auto operator<=>(const MonitorDuration&, const MonitorDuration&) = default;
};

// a - b, zero when b is larger.
constexpr MonitorDuration saturating_sub(MonitorDuration a, MonitorDuration b) noexcept {
  if (a <= b) return {};
  if (a.nanos >= b.nanos) return {a.seconds - b.seconds, a.nanos - b.nanos};
  return {a.seconds - b.seconds - 1, a.nanos + 1'000'000'000 - b.nanos};
}

}  // namespace wexo::cli
