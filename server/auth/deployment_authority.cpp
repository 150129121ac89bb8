#include "server/auth/deployment_authority.hpp"

#include "server/auth/remote_access_token_authority.hpp"

namespace wexo::server::auth {

std::chrono::system_clock::time_point DeploymentAuthority::now() const {
  return clock != nullptr ? clock->wall_now() : async::SystemClock::instance().wall_now();
}

DeploymentAuthority build_access_token_authority(boost::asio::any_io_executor executor, std::string admin_key,
                                                 const std::optional<AccessTokenAuthoritySettings>& settings,
                                                 std::chrono::milliseconds request_timeout) {
  DeploymentAuthority authority;
  authority.admin_key = std::make_shared<const AdminKey>(admin_key);
  if (settings) {
    authority.credential_signer = std::make_shared<const DeploymentCredentialSigner>(
        derive_credential_signing_key(admin_key, settings->deployment_id));
    authority.access_token_authority = std::make_shared<const RemoteAccessTokenAuthority>(
        std::move(executor), settings->url, settings->deployment_id, request_timeout);
  } else {
    authority.access_token_authority = std::make_shared<const NoAccessTokenAuthority>();
  }
  return authority;
}

}  // namespace wexo::server::auth
