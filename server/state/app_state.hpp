#pragma once
// AppState: what every request handler of the Server is given. Every member is a handle to a shared
// object (the database pool, the settings, the authority, the relay registry, the monitor hub, the
// TLS identity), so copies are cheap and all see the same registry, hub and pool. Built once at
// start-up, after the database is open and migrated; no member is replaced once the router exists.

#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "server/auth/deployment_authority.hpp"
#include "server/db/database.hpp"
#include "server/monitor/monitor_hub.hpp"
#include "server/relay/relay_registry.hpp"
#include "server/settings/server_config.hpp"
#include "server/settings/server_tls_identity.hpp"
#include "server/state/gateway_session_slots.hpp"

namespace wexo::server::api {
class VersionCapabilityCache;  // server/api/profiles/version_capability_cache.hpp
struct InvocationReadCache;    // server/api/invocation/invocation_read_cache.hpp
}  // namespace wexo::server::api
namespace wexo::server::console {
class ConsoleSignIn;    // server/console/console_sign_in.hpp
class RuntimeDispatch;  // server/console/runtime_dispatch.hpp
}  // namespace wexo::server::console

namespace wexo::server {

class UnstoredCompletionsFile;  // server/state/unstored_completions_file.hpp

struct AppState {
  db::Database database;
  std::shared_ptr<const ServerConfig> config;
  auth::DeploymentAuthority deployment_authority;
  RelayRegistry relay;
  MonitorHub monitor;
  // The Server's URL and, once loaded at start-up, its certificate; none without server_address.
  std::shared_ptr<const ServerTlsIdentity> tls_identity;
  // The hello authentication and the telemetry store of gateway sessions (from_parts fills the
  // authentication; the telemetry store stays empty until it is built); none: both slots empty.
  std::shared_ptr<const GatewaySessionSlots> gateway_slots;
  // The rendered capabilities of profile versions, for the profile detail documents.
  std::shared_ptr<api::VersionCapabilityCache> version_capabilities;
  // The Console's one-time sign-in tokens and the sessions they opened, for this run.
  std::shared_ptr<console::ConsoleSignIn> console_sign_in;
  // Where the Console's runtime API calls are handed to this Server's own routes.
  std::shared_ptr<console::RuntimeDispatch> runtime_dispatch;
  // The API keys, Apps and profile resolutions invocations read, kept for a moment; none: every
  // invocation reads them from the database.
  std::shared_ptr<api::InvocationReadCache> invocation_reads;
  // The file that carries the answered calls whose trace completions the store did not take from
  // the stop to the next start (prepare_server opens it); none: the stop only logs them.
  std::shared_ptr<const UnstoredCompletionsFile> unstored_completions;

  // The deployment authority built from the settings (its HTTP client runs on `executor`), then
  // from_parts. Never fails.
  static AppState create(boost::asio::any_io_executor executor, ServerConfig config, db::Database database);
  // The registry and the hub sized by the settings' agent_gateway_queue_capacity; a provisional
  // identity holding only server_address when there is one; an empty capability cache, no Console
  // sessions and no runtime dispatch yet, an empty invocation read cache. Never fails.
  static AppState from_parts(ServerConfig config, db::Database database, auth::DeploymentAuthority authority);
};

}  // namespace wexo::server
