/*
 * Small checked conversions for session code: a clock reading into unsigned milliseconds, and an
 * optional reply into a required one.
 */
#include "gateway/session/session_helpers.hpp"

#include <cstdint>
#include <type_traits>

namespace wexo::gateway {

Result<std::uint64_t, std::string> unix_time_ms(std::chrono::system_clock::time_point now) {
  const auto since_epoch = now.time_since_epoch();
  // Without this check the final cast would wrap: -1 ms would become 18446744073709551615.
  if (since_epoch < std::chrono::system_clock::duration::zero()) {
    return unexpected(std::string("system clock is before the Unix epoch"));
  }
  // Fractions are dropped, not rounded: 1.9996 s gives 1999.
  const auto millis = std::chrono::floor<std::chrono::milliseconds>(since_epoch).count();
  // A signed 64-bit count always fits in 64 unsigned bits; only a wider clock can overflow.
  if constexpr (sizeof(millis) > sizeof(std::uint64_t)) {
    if (millis > static_cast<std::remove_const_t<decltype(millis)>>(UINT64_MAX)) {
      return unexpected(std::string("system clock timestamp is too large"));
    }
  }
  return static_cast<std::uint64_t>(millis);
}

Result<std::uint64_t, std::string> unix_time_ms() { return unix_time_ms(std::chrono::system_clock::now()); }

Result<std::string, std::string> require_openclaw_reply(std::optional<std::string> reply) {
  // A missing reply and an empty one give the same error, so callers receive non-empty text on
  // success.
  if (!reply || reply->empty()) return unexpected(std::string("OpenClaw chat completion did not contain a reply"));
  return std::move(*reply);
}

}  // namespace wexo::gateway
