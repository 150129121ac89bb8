#pragma once
// Runs pool tests on both dialects: SQLite in memory always, PostgreSQL on a scratch database when
// the test server is configured.

#include <gtest/gtest.h>

#include <memory>

#include <boost/asio/io_context.hpp>

#include "common/sql/pg_pool.hpp"
#include "common/sql/sqlite_pool.hpp"
#include "tests/support/postgres.hpp"
#include "tests/support/run_async.hpp"

namespace wexo::sql::testing {

using wexo::testing::settle;

inline const char* dialect_name(const ::testing::TestParamInfo<Dialect>& info) {
  return info.param == Dialect::sqlite ? "Sqlite" : "Postgres";
}

class PoolTest : public ::testing::TestWithParam<Dialect> {
 protected:
  void SetUp() override {
    if (GetParam() == Dialect::postgres) {
      WEXO_REQUIRE_POSTGRES(server);
      scratch_ = std::make_unique<wexo::testing::ScratchPostgresDatabase>(server);
    }
  }
  void TearDown() override {
    pool_.reset();
    io_.restart();
    io_.poll();
  }

  Dialect dialect() const { return GetParam(); }
  PoolRuntime runtime() { return PoolRuntime{io_.get_executor()}; }

  // A pool on this test's database.
  std::shared_ptr<Pool> open_pool(PoolSettings settings = {}) {
    auto opened = run(open_pool_async(settings));
    EXPECT_TRUE(opened.has_value()) << opened.error().message;
    return opened.has_value() ? opened.value() : nullptr;
  }
  Awaitable<Result<std::shared_ptr<Pool>, SqlError>> open_pool_async(PoolSettings settings) {
    return open_pool_on(runtime(), settings);
  }
  Awaitable<Result<std::shared_ptr<Pool>, SqlError>> open_pool_on(PoolRuntime runtime, PoolSettings settings) {
    if (dialect() == Dialect::sqlite) {
      auto pool = co_await SqlitePool::connect(runtime, "sqlite::memory:", settings);
      if (!pool) co_return unexpected(std::move(pool).error());
      co_return std::shared_ptr<Pool>(std::move(pool).value());
    }
    auto pool = co_await PgPool::connect(runtime, scratch_->url(), settings);
    if (!pool) co_return unexpected(std::move(pool).error());
    co_return std::shared_ptr<Pool>(std::move(pool).value());
  }

  template <typename T>
  T run(boost::asio::awaitable<T> work) {
    return wexo::testing::run_on(io_, std::move(work));
  }

  boost::asio::io_context io_;
  std::unique_ptr<wexo::testing::ScratchPostgresDatabase> scratch_;
  std::shared_ptr<Pool> pool_;
};

}  // namespace wexo::sql::testing
