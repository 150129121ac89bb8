/*
 * Builds the Server state and completes the gateway's settings from it, one step after another.
 * The certificate can only be pinned last, because it is read from the prepared state. The caller
 * receives the state and finds its `gateway` argument updated in place.
 */
#include "cli/launcher/server_preparation.hpp"

#include <optional>
#include <string_view>
#include <utility>

#include "cli/launcher/gateway_certificate.hpp"
#include "cli/launcher/local_app.hpp"

namespace wexo::cli {

asio::awaitable<Result<server::AppState, std::string>> prepare_server_with_gateway(const LoadedConfig& loaded,
                                                                                   LauncherParts& parts,
                                                                                   server::ServerConfig settings,
                                                                                   GatewaySettings& gateway) {
  auto preparing = parts.prepare_server(std::move(settings));
  auto prepared = co_await std::move(preparing);
  if (!prepared) co_return unexpected(prepared.error().display());
  server::AppState state = std::move(prepared).value();
  auto preparing_app = prepare_local_app(loaded, state.database, &gateway);
  auto local_app = co_await std::move(preparing_app);
  if (!local_app) {
    // The state is not returned on this path, so its database is closed here.
    state.database.close();
    co_return unexpected(std::move(local_app).error());
  }
  std::optional<std::string_view> certificate;
  // This is a view into `state`, so `state` must stay alive and unmoved until
  // set_server_certificate returns. Without a TLS identity or certificate it stays empty.
  if (state.tls_identity && state.tls_identity->certificate) certificate = *state.tls_identity->certificate;
  if (auto pinned = set_server_certificate(gateway, certificate); !pinned) {
    state.database.close();
    co_return unexpected(std::move(pinned).error());
  }
  co_return state;
}

}  // namespace wexo::cli
