/*
 * Assembles the Server's shared state in two stages. create translates the configured authority
 * into the authentication layer's type and builds the deployment authority from it. from_parts,
 * which also accepts an authority built elsewhere, then creates the relay registry, monitor hub,
 * session slots and caches around it.
 */
#include "server/state/app_state.hpp"

#include "server/api/invocation/invocation_read_cache.hpp"
#include "server/api/profiles/version_capability_cache.hpp"
#include "server/console/console_sign_in.hpp"
#include "server/console/runtime_dispatch.hpp"
#include "server/telemetry/embedded_runtime_telemetry.hpp"
#include "server/websocket/gateway_hello_authentication.hpp"

namespace wexo::server {

AppState AppState::create(boost::asio::any_io_executor executor, ServerConfig config, db::Database database) {
  std::optional<auth::AccessTokenAuthoritySettings> authority_settings;
  if (config.access_token_authority) {
    authority_settings = auth::AccessTokenAuthoritySettings{config.access_token_authority->url,
                                                            config.access_token_authority->deployment_id};
  }
  // Reads the admin key and the timeout from config, so it must run before config is moved into
  // from_parts.
  auth::DeploymentAuthority authority = auth::build_access_token_authority(std::move(executor), config.admin_key,
                                                                           authority_settings, config.request_timeout);
  return from_parts(std::move(config), std::move(database), std::move(authority));
}

AppState AppState::from_parts(ServerConfig config, db::Database database, auth::DeploymentAuthority authority) {
  // Copied out before config is moved into the shared settings; the relay registry and the monitor
  // hub both need it.
  const std::size_t capacity = config.agent_gateway_queue_capacity;
  std::shared_ptr<const ServerTlsIdentity> identity;
  // Only the URL is set; certificate and fingerprint stay empty. This too reads config and so
  // precedes the move.
  if (config.server_address)
    identity = std::make_shared<const ServerTlsIdentity>(ServerTlsIdentity{*config.server_address});
  auto settings = std::make_shared<const ServerConfig>(std::move(config));
  auto slots = std::make_shared<GatewaySessionSlots>();
  // Both slots are filled while the object is still writable; the state then holds it through a
  // pointer to const.
  slots->authenticate_hello = &authenticate_gateway_hello;
  slots->ingest_telemetry = &telemetry::ingest_runtime_telemetry;
  // Values follow the member order of AppState; unstored_completions comes last, is not listed and
  // so starts null.
  return AppState{std::move(database),
                  std::move(settings),
                  std::move(authority),
                  RelayRegistry(capacity),
                  MonitorHub(capacity),
                  std::move(identity),
                  std::move(slots),
                  std::make_shared<api::VersionCapabilityCache>(),
                  std::make_shared<console::ConsoleSignIn>(),
                  std::make_shared<console::RuntimeDispatch>(),
                  std::make_shared<api::InvocationReadCache>()};
}

}  // namespace wexo::server
