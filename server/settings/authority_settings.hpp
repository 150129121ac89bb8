#pragma once
// The Server's outside addresses given in settings: the access-token authority with its deployment
// id, and the public Dashboard URL.

#include <optional>
#include <string>
#include <string_view>

#include "common/platform/env.hpp"
#include "common/result.hpp"

namespace wexo::server {

struct AccessTokenAuthoritySettings {
  std::string url;
  std::string deployment_id;
  bool operator==(const AccessTokenAuthoritySettings&) const = default;
};

// In order: parses ("access-token authority URL is invalid: <reason>"), has a host ("... must
// include a host"), https or http to localhost / 127.0.0.0/8 / [::1] ("... must use HTTPS, except
// on loopback"), no user name or password ("... must not contain credentials").
Result<void, std::string> validate_authority_url(std::string_view url);

// Trimmed: "dep_", 12 to 128 characters in all, then an ASCII letter or digit, then ASCII letters,
// digits, "-" or "_". Else "WEXO_DEPLOYMENT_ID must start with dep_ and contain 12-128 ASCII
// letters, numbers, underscores, or hyphens".
Result<void, std::string> validate_deployment_id(std::string_view deployment_id);

// validate_authority_url, then validate_deployment_id.
Result<void, std::string> validate_access_token_authority(const AccessTokenAuthoritySettings& settings);

// WEXO_ACCESS_TOKEN_AUTHORITY_URL and WEXO_DEPLOYMENT_ID (text settings): both absent gives none,
// one alone "WEXO_ACCESS_TOKEN_AUTHORITY_URL and WEXO_DEPLOYMENT_ID must be configured together",
// both checked with validate_access_token_authority.
Result<std::optional<AccessTokenAuthoritySettings>, std::string> read_access_token_authority_settings(
    const EnvLookup& lookup);

// An https origin (port allowed) without credentials, path, query or fragment; returned without
// trailing "/". "public Dashboard URL is invalid: <reason>", "public Dashboard URL must be an HTTPS
// origin without credentials, a path, query, or fragment".
Result<std::string, std::string> validate_public_dashboard_url(std::string_view url);

}  // namespace wexo::server
