/*
 * Opens an RPC client to the OpenClaw Gateway that an App's provider connection names. The stored
 * connection supplies the type, base URL and token; the address is checked, the device identity is
 * loaded or created, and the client connects with all of these. The steps run in that order and
 * the first failure ends the call, so a refused type or address creates no identity.
 */
#include "server/api/providers/openclaw_gateway.hpp"

#include <utility>

#include "common/async/blocking.hpp"
#include "gateway/openclaw/identity_file.hpp"
#include "gateway/openclaw/local_endpoint.hpp"
#include "server/api/providers/provider_resolution.hpp"

namespace wexo::server::api {

asio::awaitable<Result<openclaw::OpenClawRpcClient, ApiError>> connect_openclaw_gateway(const AppState& state,
                                                                                        std::string slug,
                                                                                        std::string provider_key,
                                                                                        async::Clock& clock) {
  auto resolve = resolve_provider_connection(state.database, state.config->provider_secret_key, slug, provider_key);
  auto resolved = co_await std::move(resolve);
  if (!resolved) co_return unexpected(std::move(resolved).error());
  if (resolved->provider_type != openclaw::OPENCLAW_PROVIDER_KIND) {
    co_return unexpected(ApiError::invalid("provider " + provider_key + " is not an OpenClaw connection"));
  }
  auto endpoint = openclaw::validate_local_openclaw_url(resolved->base_url);
  if (!endpoint) co_return unexpected(ApiError::invalid(std::move(endpoint).error()));

  const std::filesystem::path home = state.config->home_dir;
  // The lambda borrows home, slug and provider_key by reference. They belong to this coroutine,
  // and awaiting the load before going on is what keeps them alive while it runs.
  auto load =
      async::run_blocking([&] { return openclaw::load_or_create_openclaw_device_identity(home, slug, provider_key); });
  auto identity = co_await std::move(load);
  if (!identity) co_return unexpected(ApiError::provider(std::move(identity).error()));

  auto connect =
      openclaw::OpenClawRpcClient::connect(std::move(*endpoint), std::move(resolved->token), *identity, clock);
  auto client = co_await std::move(connect);
  if (!client) co_return unexpected(ApiError::provider(std::move(client).error()));
  co_return std::move(client).value();
}

}  // namespace wexo::server::api
