#pragma once
// The reads of an invocation that go through the invocation read cache (invocation_read_cache.hpp)
// besides the API key and the App: the profile resolution, the provider connection, and the two
// reads of the relayed road (remote invocation of a gateway, the profile's binding).

#include <memory>
#include <optional>
#include <string>

#include "common/async/awaitable.hpp"
#include "common/result.hpp"
#include "common/uuid.hpp"
#include "server/api/providers/provider_resolution.hpp"
#include "server/db/profile_rows.hpp"
#include "server/error/api_error.hpp"
#include "server/state/app_state.hpp"

namespace wexo::server::api {

// A resolved profile capability as the read cache keeps it: shared by the requests that read it while
// it is fresh, never changed.
using SharedProfileCapability = std::shared_ptr<const db::ResolvedProfileCapabilityRow>;

// Database::resolve_invocation_profile unpinned, with both of its reads (the profile's version
// choices, the capability of the chosen version) kept apart from the caller: the caller's rollout
// bucket is chosen anew on every call. The row is the one the cache keeps (never null), not a copy.
asio::awaitable<Result<SharedProfileCapability, ApiError>> read_invocation_profile(
    const AppState& state, const Uuid& project_id, const std::string& profile_selector,
    const std::string& capability_kind, const std::optional<std::string>& caller_id);

// A provider connection as the read cache keeps it: shared by the requests that read it, never changed.
using SharedProviderConnection = std::shared_ptr<const ResolvedProviderConnection>;

// resolve_provider_connection of the App `project_id` (whose slug is `slug`) under the Server's
// provider secret key. Only a "registry" connection is kept: it is its row as stored. A "custom"
// one is what its gateway advertises now and whether that gateway still serves the App, read from
// the gateway's sessions and the App's deployments on every call. The connection is never null.
asio::awaitable<Result<SharedProviderConnection, ApiError>> read_invocation_provider_connection(
    const AppState& state, std::string slug, const Uuid& project_id, std::string provider_key);

// Database::gateway_allows_remote_invocation: whether a deployment of the App that lets its
// gateways invoke remotely holds the gateway.
asio::awaitable<Result<bool, ApiError>> read_gateway_allows_remote_invocation(const AppState& state,
                                                                              const Uuid& project_id,
                                                                              const std::string& gateway_id);

// Database::find_profile_binding_id: the App's binding of the profile to the gateway's agent.
asio::awaitable<Result<std::optional<Uuid>, ApiError>> read_profile_binding_id(const AppState& state,
                                                                               const Uuid& profile_id,
                                                                               const std::string& gateway_id,
                                                                               const std::string& agent_id);

}  // namespace wexo::server::api
