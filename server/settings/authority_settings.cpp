/*
 * Checks the access-token authority, its deployment id and the public Dashboard URL, and reads the
 * first two from the environment. read_access_token_authority_settings insists on both or neither,
 * then passes the pair through validate_access_token_authority. Failures come back as message
 * texts, and the first failing check decides which one.
 */
#include "server/settings/authority_settings.hpp"

#include <algorithm>

#include "common/platform/local_address.hpp"
#include "common/text/unicode.hpp"
#include "common/url/url.hpp"
#include "server/settings/env_settings.hpp"

namespace wexo::server {
namespace {

constexpr std::size_t kMinDeploymentIdLength = 12;
constexpr std::size_t kMaxDeploymentIdLength = 128;
constexpr std::string_view kDeploymentIdPrefix = "dep_";

// Compares plain ranges rather than using std::isalnum, whose answer depends on the locale; bytes
// of non-ASCII characters fail.
bool is_ascii_alphanumeric(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

Result<void, std::string> validate_authority_url(std::string_view url) {
  // Only the check sees the trimmed text: nothing is returned, so a caller that keeps the URL
  // keeps it as it was given.
  auto parsed = Url::parse(trim_whitespace(url));
  if (!parsed) return unexpected("access-token authority URL is invalid: " + parsed.error());
  if (!parsed->has_host() || parsed->host().empty()) {
    return unexpected(std::string("access-token authority URL must include a host"));
  }
  const bool https = parsed->scheme() == "https";
  // The host is compared without its IPv6 brackets, so "[::1]" is tested as "::1". Plain http to
  // another host is refused below.
  const bool loopback_http = parsed->scheme() == "http" && is_loopback_host(parsed->host_unbracketed());
  if (!https && !loopback_http) {
    return unexpected(std::string("access-token authority URL must use HTTPS, except on loopback"));
  }
  if (parsed->has_credentials()) {
    return unexpected(std::string("access-token authority URL must not contain credentials"));
  }
  return {};
}

Result<void, std::string> validate_deployment_id(std::string_view deployment_id) {
  const std::string_view id = trim_whitespace(deployment_id);
  // The order matters: the length test comes first, so reading the character after the prefix
  // stays in range. "dep_a1b2c3d4" has exactly 12 characters and passes; "dep_-1b2c3d4" is as long
  // but fails, because index 4 must be a letter or digit, while later positions may hold "-" or
  // "_".
  const bool valid = id.size() >= kMinDeploymentIdLength && id.size() <= kMaxDeploymentIdLength &&
                     id.substr(0, kDeploymentIdPrefix.size()) == kDeploymentIdPrefix &&
                     is_ascii_alphanumeric(id[kDeploymentIdPrefix.size()]) &&
                     std::all_of(id.begin() + static_cast<std::ptrdiff_t>(kDeploymentIdPrefix.size()), id.end(),
                                 [](char c) { return is_ascii_alphanumeric(c) || c == '-' || c == '_'; });
  if (!valid) {
    return unexpected(std::string(
        "WEXO_DEPLOYMENT_ID must start with dep_ and contain 12-128 ASCII letters, numbers, underscores, or hyphens"));
  }
  return {};
}

// The URL is checked first, so when both values are bad only the URL's error is reported.
Result<void, std::string> validate_access_token_authority(const AccessTokenAuthoritySettings& settings) {
  WEXO_CHECK(validate_authority_url(settings.url));
  return validate_deployment_id(settings.deployment_id);
}

Result<std::optional<AccessTokenAuthoritySettings>, std::string> read_access_token_authority_settings(
    const EnvLookup& lookup) {
  WEXO_TRY(std::optional<std::string> url, read_env_setting("WEXO_ACCESS_TOKEN_AUTHORITY_URL", lookup));
  WEXO_TRY(std::optional<std::string> deployment_id, read_env_setting("WEXO_DEPLOYMENT_ID", lookup));
  // Neither value set is a valid configuration without an authority, hence an empty optional and
  // not an error.
  if (!url && !deployment_id) return std::optional<AccessTokenAuthoritySettings>();
  if (!url || !deployment_id) {
    return unexpected(
        std::string("WEXO_ACCESS_TOKEN_AUTHORITY_URL and WEXO_DEPLOYMENT_ID must be configured together"));
  }
  AccessTokenAuthoritySettings settings{std::move(*url), std::move(*deployment_id)};
  WEXO_CHECK(validate_access_token_authority(settings));
  return std::optional<AccessTokenAuthoritySettings>(std::move(settings));
}

Result<std::string, std::string> validate_public_dashboard_url(std::string_view url) {
  const std::string_view trimmed = trim_whitespace(url);
  auto parsed = Url::parse(trimmed);
  if (!parsed) return unexpected("public Dashboard URL is invalid: " + parsed.error());
  // Stricter than the authority check: http is refused even on loopback. The path must be exactly
  // "/", so an origin with a single trailing slash passes and one followed by "/app" does not.
  if (parsed->scheme() != "https" || !parsed->has_host() || parsed->host().empty() || parsed->has_credentials() ||
      parsed->has_query() || parsed->has_fragment() || parsed->path() != "/") {
    return unexpected(
        std::string("public Dashboard URL must be an HTTPS origin without credentials, a path, query, or fragment"));
  }
  // Built from the trimmed input, not from the parsed URL, so the rest of the text stays as it was
  // written.
  return std::string(without_trailing_slashes(trimmed));
}

}  // namespace wexo::server
