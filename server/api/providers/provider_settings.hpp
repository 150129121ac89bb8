#pragma once
// Helpers over a provider connection's settings and secrets: the shallow configuration merge, the
// optional "token" setting, the names of the set secrets, the masked token, and the check of a
// runtime provider's settings. Every refusal is an ApiError value; nothing is logged.

#include <optional>
#include <string>
#include <vector>

#include "common/json/value.hpp"
#include "common/result.hpp"
#include "runtime/manifest/model.hpp"
#include "server/error/api_error.hpp"

namespace wexo::server::api {

// A copy of `base` with each top-level member of `overlay` set over it (a nested object replaces the
// base's whole). Invalid "provider config must be an object" unless both are objects.
Result<Json, ApiError> provider_config_object(const Json& base, const Json& overlay);

// The trimmed "token" member: none when absent, null or blank; "token must be a string" for another
// type; "invalid token" beyond 4096 bytes or with a NUL.
Result<std::optional<std::string>, ApiError> optional_token_setting(const Json& settings);

// The trimmed names of the members that hold a value (not null, not a blank string), each checked as
// a "secret key" identifier, in ascending byte order. "secrets must be an object" for a non-object.
Result<std::vector<std::string>, ApiError> provider_secret_keys(const Json& secrets);

// The masked token: "****" and its last four characters for a token of 12 characters or more, else
// "****" alone (a shorter token would give away too much of itself); none without a token.
Result<std::optional<std::string>, ApiError> provider_display_secret(const Json& secrets);

// Checks a runtime provider's connection configuration against the requirement and amends the
// requirement with the configured "settings" and "resources"; Conflict "provider {id} is installed
// as {type}, not {configured}" for a different "runtimeProviderType".
Result<void, ApiError> validate_runtime_provider_settings(runtime::ProviderRequirement& requirement,
                                                          const Json& config);

}  // namespace wexo::server::api
