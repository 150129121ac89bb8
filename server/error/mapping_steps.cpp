/*
 * Turns absent or malformed values into Invalid errors, so handlers can pass the failure straight
 * on as their answer.
 */
#include "server/error/mapping_steps.hpp"

#include "common/text/unicode.hpp"
#include "gateway/protocol/field_checks.hpp"

namespace wexo::server {

Result<Json, ApiError> require_profile_source(std::optional<Json> source) {
  return detail::present_or(std::move(source), ApiError::invalid(std::string(kProfileSourceNotObject)));
}

Result<std::string, ApiError> require_speech_voice_id(std::optional<std::string> voice_id) {
  return detail::present_or(std::move(voice_id), ApiError::invalid(std::string(kSpeechVoiceMissing)));
}

Result<std::optional<std::string>, ApiError> normalize_optional_gateway_id(
    const std::optional<std::string>& gateway_id) {
  if (!gateway_id) return std::optional<std::string>();
  // A view into the caller's string, hence the copy on return. An id of white space only trims to
  // empty and fails the length check; it does not count as absent.
  const std::string_view trimmed = trim_whitespace(*gateway_id);
  if (auto checked = protocol::validate_protocol_identifier("agent gateway id", trimmed); !checked) {
    return unexpected(ApiError::invalid(std::move(checked).error()));
  }
  return std::optional<std::string>(std::string(trimmed));
}

}  // namespace wexo::server
