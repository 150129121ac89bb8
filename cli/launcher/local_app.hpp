#pragma once
// Making sure the Server run by this process has its default local App before it listens, and
// tying it to the stored session of an Agent Gateway that runs here too.

#include <string>

#include "cli/config/derived_settings.hpp"
#include "cli/config/runtime_config.hpp"
#include "common/async/awaitable.hpp"
#include "common/result.hpp"
#include "server/db/database.hpp"

namespace wexo::cli {

// "<path> does not configure a Wexo Server" without a [server] table; nothing to do with an
// access-token authority or when this machine does not host the Server (hosts_server's error text
// is returned). With `gateway` (an Agent Gateway runs here): prepare_app_session, and without a
// configured App id the stored guest App's id becomes the App id hint. Then bootstrap_local_app
// with the hint ("the local App could not be prepared: <display text>" when it fails); with
// `gateway`, the stored guest App is forgotten, the local App's App ID recorded as the session's
// pending App, and the local App target written into the settings, whose Server is then local.
// Stops at the first error; steps done stay done.
asio::awaitable<Result<void, std::string>> prepare_local_app(const LoadedConfig& loaded, server::db::Database database,
                                                             GatewaySettings* gateway = nullptr);

}  // namespace wexo::cli
