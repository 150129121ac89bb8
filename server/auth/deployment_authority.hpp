#pragma once
// Everything deployment-level authorisation needs, built once at start and shared read-only: the
// admin key, the access-token authority and, when an authority is configured, the credential signer.

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "common/async/clock.hpp"
#include "server/auth/access_token_authority.hpp"
#include "server/auth/admin_key.hpp"
#include "server/auth/deployment_credential.hpp"

namespace wexo::server::auth {

// The authority settings: both present, or none at all (the settings reader refuses one alone).
struct AccessTokenAuthoritySettings {
  std::string url;
  std::string deployment_id;
};

struct DeploymentAuthority {
  std::shared_ptr<const AdminKey> admin_key;
  std::shared_ptr<const AccessTokenAuthority> access_token_authority;
  std::shared_ptr<const DeploymentCredentialSigner> credential_signer;  // null without an authority
  // The clock credentials are checked against; the system clock when null. Tests point it at a
  // ManualClock that outlives the authority.
  const async::Clock* clock = nullptr;

  // The wall time of `clock`: the "now" of a credential check.
  std::chrono::system_clock::time_point now() const;
};

// With settings: a RemoteAccessTokenAuthority (its own HTTP client on `executor`) and the signer
// derived from the admin key and the deployment id. Without: NoAccessTokenAuthority and no signer.
// Never fails.
DeploymentAuthority build_access_token_authority(boost::asio::any_io_executor executor, std::string admin_key,
                                                 const std::optional<AccessTokenAuthoritySettings>& settings,
                                                 std::chrono::milliseconds request_timeout);

}  // namespace wexo::server::auth
