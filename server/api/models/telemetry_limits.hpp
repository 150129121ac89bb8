#pragma once
// The limits the Server applies to gateway telemetry values as it stores them. Pure.

#include <cstdint>
#include <string_view>

#include "common/result.hpp"
#include "server/error/api_error.hpp"

namespace wexo::server::api {

inline constexpr std::uint64_t kTelemetryWindowMs = 86'400'000;  // one day
inline constexpr std::uint64_t kTelemetryOffsetLimit = 1'000'000'000;

// The value when it is at most one day of milliseconds; else Invalid "<label> exceeds the supported
// telemetry window".
Result<std::uint64_t, ApiError> check_telemetry_duration_ms(std::string_view label, std::uint64_t value);

// The value when it is at most 1,000,000,000; else Invalid "<label> is out of range".
Result<std::uint64_t, ApiError> check_telemetry_offset_ms(std::string_view label, std::uint64_t value);

}  // namespace wexo::server::api
