#pragma once
// The Server state of a run that hosts the Server and its own Agent Gateway: the Server prepared
// (its error's display text), the local App prepared with the gateway's settings, then the
// Server's certificate pinned in those settings (none for plain HTTP). A failure after the Server
// state exists closes its database first.

#include "cli/config/derived_settings.hpp"
#include "cli/launcher/launcher_parts.hpp"
#include "common/async/awaitable.hpp"
#include "common/result.hpp"
#include "server/state/app_state.hpp"

namespace wexo::cli {

asio::awaitable<Result<server::AppState, std::string>> prepare_server_with_gateway(const LoadedConfig& loaded,
                                                                                   LauncherParts& parts,
                                                                                   server::ServerConfig settings,
                                                                                   GatewaySettings& gateway);

}  // namespace wexo::cli
