// The checked setters of ServerConfig: each tests its input and changes the record only on success.

#include <set>

#include <fmt/format.h>

#include "common/bytes.hpp"
#include "common/crypto/sha.hpp"
#include "common/encoding/hex.hpp"
#include "common/text/unicode.hpp"
#include "common/url/url.hpp"
#include "server/settings/server_config.hpp"

namespace wexo::server {
namespace {

// Eight bytes become 16 hex digits in each file name. Changing the count changes the names, so
// certificates of earlier runs would no longer be found.
constexpr std::size_t kTlsNameDigestBytes = 8;

}  // namespace

Result<void, std::string> ServerConfig::set_listen_address(const SocketAddress& address) {
  if (deployment_mode == DeploymentMode::local && !is_loopback_address(address.address)) {
    return unexpected(std::string("local deployments require a loopback server listen address"));
  }
  listen_address = address;
  return {};
}

Result<void, std::string> ServerConfig::use_generated_tls() {
  if (!server_address) return unexpected(std::string("generated server TLS requires server.address"));
  // The hash covers the address text as stored, so the same address finds the same files on the
  // next start. A later change of address leaves these paths as they were until this is called
  // again.
  const auto digest = crypto::sha256(as_bytes(std::string_view(*server_address)));
  const std::string tag = hex_encode(ByteView(digest.data(), kTlsNameDigestBytes));
  generated_tls = GeneratedTlsPaths{home_dir / fmt::format("server-{}-cert.pem", tag),
                                    home_dir / fmt::format("server-{}-key.pem", tag),
                                    home_dir / fmt::format("server-{}-cert.der.b64", tag)};
  return {};
}

Result<void, std::string> ServerConfig::set_database_url(std::string_view url) {
  const std::string_view trimmed = trim_whitespace(url);
  if (trimmed.empty()) return unexpected(std::string("server database URL must not be empty"));
  database_url = std::string(trimmed);
  return {};
}

Result<void, std::string> ServerConfig::set_runtime_extensions(std::vector<gateway::RuntimeExtension> extensions) {
  std::set<std::string, std::less<>> seen;
  for (const gateway::RuntimeExtension& extension : extensions) {
    // For ids a, b, a the third insert finds a already present, and the call fails before
    // runtime_extensions is touched.
    if (!seen.insert(extension.id()).second) {
      return unexpected(fmt::format("runtime extension {} is configured more than once", extension.id()));
    }
  }
  runtime_extensions = std::move(extensions);
  return {};
}

Result<void, std::string> ServerConfig::set_access_token_authority(
    std::optional<AccessTokenAuthoritySettings> settings) {
  // Validation comes before both assignments, so a refused authority leaves the earlier one and
  // its flag in place.
  if (settings) WEXO_CHECK(validate_access_token_authority(*settings));
  access_token_authority_configured = settings.has_value();
  access_token_authority = std::move(settings);
  return {};
}

Result<void, std::string> ServerConfig::set_api_address(std::string_view address) {
  const std::string_view trimmed = trim_whitespace(address);
  auto url = Url::parse(trimmed);
  if (!url) return unexpected("server URL is invalid: " + url.error());
  if (!url->has_host() || url->host().empty()) return unexpected(std::string("server API address must include a host"));
  const bool https = url->scheme() == "https";
  // Plain http passes only to a loopback host; a third scheme such as ftp is refused even there.
  if (!https && !(url->scheme() == "http" && is_loopback_host(url->host_unbracketed()))) {
    return unexpected(std::string("server API address must use HTTPS except on loopback and include a host"));
  }
  // A bare origin has the path "/", so a single trailing slash passes here and is cut below, while
  // a path such as /api is refused. A port is allowed.
  if (url->has_credentials() || url->has_query() || url->has_fragment() || url->path() != "/") {
    return unexpected(
        std::string("server API address must be an origin without credentials, a path, query, or fragment"));
  }
  // The caller's trimmed text is kept rather than the parsed form. use_generated_tls hashes this
  // text, so cutting the slash gives both spellings the same certificate files.
  server_address = std::string(without_trailing_slashes(trimmed));
  return {};
}

Result<void, std::string> ServerConfig::set_dashboard_address(std::string_view address) {
  const std::string_view trimmed = trim_whitespace(address);
  // The scheme is added only so that the URL parser can split the text; the stored address stays
  // without it.
  auto url = Url::parse("http://" + std::string(trimmed));
  if (!url) return unexpected("dashboard address is invalid: " + url.error());
  // localhost:3000 passes, while localhost alone has no port. Port 80 is the default of http and
  // reads as no port, so localhost:80 is refused too.
  if (!url->has_host() || url->host().empty() || !url->port() || url->has_credentials() || url->has_query() ||
      url->has_fragment() || url->path() != "/") {
    return unexpected(std::string("dashboard address must be a host and port"));
  }
  dashboard_address = std::string(trimmed);
  return {};
}

Result<void, std::string> ServerConfig::set_service_version(std::string_view text) {
  const std::string_view trimmed = trim_whitespace(text);
  if (trimmed.empty()) return unexpected(std::string("server service version must not be empty"));
  version = std::string(trimmed);
  return {};
}

}  // namespace wexo::server
