#pragma once
// The provider sync of a gateway session: each agent of the hello whose metadata names a provider
// becomes, in every App the gateway serves, a custom provider connection under the gateway-scoped
// key and an agent profile bound to the agent on this gateway (imported the first time, reconnected
// after). Rows that addressed the provider by its unscoped key are retired first.
//
//   auto syncing = sync_gateway_providers(state, gateway_id, hello.agents);
//   WEXO_CO_CHECK(co_await std::move(syncing));

#include <span>
#include <string>

#include "common/async/awaitable.hpp"
#include "common/json/value.hpp"
#include "common/result.hpp"
#include "gateway/protocol/handshake.hpp"
#include "server/error/api_error.hpp"
#include "server/state/app_state.hpp"

namespace wexo::server {

// The Apps of the sync are those that reach the gateway now (Database::projects_for_gateway): an App
// that still holds a scoped connection but no longer reaches the gateway is left alone. Agents are
// handled in the order given; an agent without a valid "providerKey" is skipped. The first error ends
// the sync; what earlier steps wrote stays.
asio::awaitable<Result<void, ApiError>> sync_gateway_providers(const AppState& state, std::string gateway_id,
                                                               std::span<const protocol::AgentDescriptor> agents);

// The config of a connection the sync writes: exactly "capabilities", "gatewayId", "resources",
// "runtimeProviderKey", "runtimeProviderType", "settings" and "source" ("agent-gateway"). Settings
// and resources are kept only when a runtime manifest with this one provider would pass its checks.
Json gateway_provider_config(const protocol::AgentDescriptor& agent, const std::string& gateway_id,
                             const std::string& advertised_key, const std::string& provider_type);

}  // namespace wexo::server
