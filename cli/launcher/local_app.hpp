#pragma once
// Making sure the Server run by this process has its default local App before it listens.

#include <string>

#include "cli/config/runtime_config.hpp"
#include "common/async/awaitable.hpp"
#include "common/result.hpp"
#include "server/db/database.hpp"

namespace wexo::cli {

// For a run without an Agent Gateway here: "<path> does not configure a Wexo Server" without a
// [server] table; nothing to do with an access-token authority or when this machine does not host
// the Server (hosts_server's error text is returned); else bootstrap_local_app without an App id
// hint, "the local App could not be prepared: <display text>" when it fails.
asio::awaitable<Result<void, std::string>> prepare_local_app(const LoadedConfig& loaded, server::db::Database database);

}  // namespace wexo::cli
