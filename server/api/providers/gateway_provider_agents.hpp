#pragma once
// The agents a gateway provider connection reaches, brought into its App at once: every agent that a
// connected session of the connection's gateway advertises under the connection's runtime provider
// key is imported, or its existing profile reconnected. The provider test runs it.

#include <cstdint>
#include <string>

#include "common/async/awaitable.hpp"
#include "common/result.hpp"
#include "server/error/api_error.hpp"
#include "server/state/app_state.hpp"

namespace wexo::server::db {
struct ProviderConnectionRow;
}  // namespace wexo::server::db

namespace wexo::server::api {

// The number of agents newly imported (reconnections are not counted). The gateway is the
// connection's config "gatewayId" (trimmed, when a non-blank string), else the App's own gateway; a
// config gateway that does not serve the App (gateway_serves_app) is Forbidden and nothing is read or
// written. The runtime key is the config's string "runtimeProviderKey", else the connection's
// source key. A profile found archived is reconnected and stays archived; an unarchived one is also
// listed on the App. NotFound for an unknown slug; the first failure ends the import.
asio::awaitable<Result<std::int64_t, ApiError>> import_gateway_provider_agents(
    const AppState& state, std::string slug, const db::ProviderConnectionRow& connection);

}  // namespace wexo::server::api
