#pragma once
// A Server state over a fresh, migrated SQLite database in a temp folder, and a loopback server
// serving a router over it.

#include <memory>

#include "server/build_router.hpp"
#include "server/db/startup.hpp"
#include "server/router/service.hpp"
#include "server/state/app_state.hpp"
#include "tests/support/running_server.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_io.hpp"

namespace wexo::testing {

inline server::AppState open_test_state(TestIo& io, const TempDir& folder, server::ServerConfig config = {}) {
  config.database_url = "sqlite://" + (folder.path() / "server.sqlite").string();
  auto database =
      io.run(server::db::open_server_database(sql::PoolRuntime{.executor = io.executor()}, config.database_url, 5));
  if (!database) throw std::runtime_error("test database: " + database.error().debug());
  return server::AppState::create(io.executor(), std::move(config), std::move(database).value());
}

inline RunningServer serve_router(TestIo& io, server::router::Router router, net::HttpServerOptions options = {},
                                  std::optional<net::ServerTls> tls = std::nullopt) {
  auto shared = std::make_shared<const server::router::Router>(std::move(router));
  return start_server(io, server::router::router_service(std::move(shared)), options, std::move(tls));
}

}  // namespace wexo::testing
