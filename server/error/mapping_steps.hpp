#pragma once
// Small fixed steps that handlers of several route families share to turn a missing value or a
// lower-level error into an ApiError. Each keeps the value when there is one.
//
//   WEXO_TRY(auto deployment, require_primary_deployment(co_await db.get_primary_deployment(app)));
//   WEXO_TRY(auto release, require_active_release(deployment.active_release));
//   WEXO_TRY(auto checked, release_error_to_invalid(runtime::validate_manifest(manifest)));
//   WEXO_TRY(Json view, json_result_or_internal(json::to_value(record)));

#include <optional>
#include <string>
#include <utility>

#include "common/json/error.hpp"
#include "common/json/value.hpp"
#include "common/result.hpp"
#include "runtime/errors.hpp"
#include "server/error/api_error.hpp"

namespace wexo::server {

inline constexpr std::string_view kNoPrimaryDeployment = "project does not have a primary deployment";
inline constexpr std::string_view kPrimaryDeploymentWithoutRelease =
    "primary deployment needs an active runtime release before a profile can be made live";
inline constexpr std::string_view kProfileSourceNotObject = "profile source must be an object";
inline constexpr std::string_view kSpeechVoiceMissing = "speech capability is missing a voice ID";
inline constexpr std::string_view kFileRequired = "file is required";

namespace detail {
template <typename T>
Result<T, ApiError> present_or(std::optional<T>&& value, ApiError error) {
  if (!value) return unexpected(std::move(error));
  return std::move(*value);
}
}  // namespace detail

// The App's primary deployment: Conflict "project does not have a primary deployment" when none.
template <typename T>
Result<T, ApiError> require_primary_deployment(std::optional<T> deployment) {
  return detail::present_or(std::move(deployment), ApiError::conflict(std::string(kNoPrimaryDeployment)));
}

// The active release of the primary deployment: Conflict "primary deployment needs an active runtime
// release before a profile can be made live" when none.
template <typename T>
Result<T, ApiError> require_active_release(std::optional<T> release) {
  return detail::present_or(std::move(release), ApiError::conflict(std::string(kPrimaryDeploymentWithoutRelease)));
}

// A runtime manifest or release operation's error as Invalid with the error's text, nothing added.
template <typename T>
Result<T, ApiError> release_error_to_invalid(Result<T, runtime::RuntimeError> result) {
  if (!result) return unexpected(ApiError::invalid(result.error().message()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(result).value();
  }
}

// Converting a record into a JSON value cannot fail for records the Server builds; if it does, the
// error is dropped and the caller answers Internal.
template <typename T>
Result<T, ApiError> json_result_or_internal(Result<T, json::JsonError> result) {
  if (!result) return unexpected(ApiError::internal());
  return std::move(result).value();
}

// The profile source object: Invalid "profile source must be an object" when absent.
Result<Json, ApiError> require_profile_source(std::optional<Json> source);

// The voice id of a speech capability: Invalid "speech capability is missing a voice ID" when absent.
Result<std::string, ApiError> require_speech_voice_id(std::optional<std::string> voice_id);

// The uploaded audio file: Invalid "file is required" when absent.
template <typename F>
Result<F, ApiError> require_uploaded_file(std::optional<F> file) {
  return detail::present_or(std::move(file), ApiError::invalid(std::string(kFileRequired)));
}

// An optional agent gateway id: absent stays absent; present, it is trimmed of white space and must
// be a protocol identifier (3 to 128 of ASCII letters, digits, '-', '.', ':', '_'), else Invalid
// "invalid agent gateway id length" (tested first) or "invalid agent gateway id characters".
Result<std::optional<std::string>, ApiError> normalize_optional_gateway_id(
    const std::optional<std::string>& gateway_id);

}  // namespace wexo::server
