#pragma once
// Two small helpers the gateway's session code shares: the wall clock in Unix milliseconds, and the
// reply check of an OpenClaw chat completion.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "common/result.hpp"

namespace wexo::gateway {

// Whole milliseconds since 1970-01-01T00:00:00Z (truncated). "system clock is before the Unix epoch"
// for an earlier time; "system clock timestamp is too large" when the count does not fit.
Result<std::uint64_t, std::string> unix_time_ms(std::chrono::system_clock::time_point now);
// The same for the current wall clock.
Result<std::uint64_t, std::string> unix_time_ms();

// The reply text of a chat completion, which the caller has already trimmed; none or empty gives
// "OpenClaw chat completion did not contain a reply".
Result<std::string, std::string> require_openclaw_reply(std::optional<std::string> reply);

}  // namespace wexo::gateway
