/*
 * Caps incoming telemetry numbers: a value up to and including its limit comes back unchanged, so
 * 86,400,000 ms passes and 86,400,001 fails, with the caller's label opening the error message.
 */
#include "server/api/models/telemetry_limits.hpp"

#include <string>

namespace wexo::server::api {

Result<std::uint64_t, ApiError> check_telemetry_duration_ms(std::string_view label, std::uint64_t value) {
  if (value > kTelemetryWindowMs) {
    return unexpected(ApiError::invalid(std::string(label) + " exceeds the supported telemetry window"));
  }
  return value;
}

Result<std::uint64_t, ApiError> check_telemetry_offset_ms(std::string_view label, std::uint64_t value) {
  if (value > kTelemetryOffsetLimit) return unexpected(ApiError::invalid(std::string(label) + " is out of range"));
  return value;
}

}  // namespace wexo::server::api
