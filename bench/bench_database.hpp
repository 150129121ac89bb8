#pragma once
// A migrated Server database for the database benchmarks: SQLite in a temporary folder, or
// PostgreSQL on a scratch database when WEXO_TEST_PG_URL names a server. Removed on destruction.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>

#include "server/db/database.hpp"
#include "tests/support/postgres.hpp"
#include "tests/support/run_async.hpp"

namespace wexo::bench {

struct BenchDatabase {
  boost::asio::io_context io;
  std::optional<server::db::Database> database;
  std::unique_ptr<wexo::testing::ScratchPostgresDatabase> scratch;
  std::filesystem::path folder;

  template <typename T>
  T run(sql::Awaitable<T> work) {
    return wexo::testing::run_on(io, std::move(work));
  }

  // False when PostgreSQL is asked for without a server, or when opening or migrating fails.
  bool open(sql::Dialect dialect, std::uint32_t connections) {
    std::string url;
    if (dialect == sql::Dialect::postgres) {
      const char* server = std::getenv("WEXO_TEST_PG_URL");
      if (server == nullptr || *server == '\0') return false;
      scratch = std::make_unique<wexo::testing::ScratchPostgresDatabase>(server);
      url = scratch->url();
    } else {
      folder = std::filesystem::temp_directory_path() / ("wexo-bench-" + Uuid::new_v4().to_simple_string());
      std::filesystem::create_directories(folder);
      url = "sqlite://" + (folder / "server.sqlite").string();
    }
    auto opened = run(server::db::Database::connect(sql::PoolRuntime{io.get_executor()}, url, connections));
    if (!opened) return false;
    database.emplace(std::move(opened).value());
    return run(database->migrate()).has_value();
  }

  ~BenchDatabase() {
    if (database) database->close();
    database.reset();
    io.restart();
    io.poll();
    if (!folder.empty()) std::filesystem::remove_all(folder);
  }
};

}  // namespace wexo::bench
