// PostgreSQL specifics of the pool: connection failures without secrets, silent servers, broken
// connections.
#include <libpq-fe.h>

#include <thread>

#include "tests/common/sql/pool_fixture.hpp"
#include "tests/support/silent_server.hpp"

namespace wexo::sql::testing {
namespace pg_pool_test {

using namespace std::chrono_literals;
using wexo::testing::SilentServer;

TEST(PgPool, AServerThatNeverAnswersTimesOutTheFirstAcquireOnTheClock) {
  SilentServer silent;
  wexo::testing::IoPump pump;  // outlives the clock: parked sleepers refer to it
  async::ManualClock clock;
  const std::string url = fmt::format("postgres://wexo:hunter2secret@127.0.0.1:{}/db", silent.port());
  auto task = pump.spawn(PgPool::connect(PoolRuntime{.executor = pump.executor(), .clock = &clock}, url, {}));
  pump.drain();
  ASSERT_EQ(clock.sleepers(), 1u);
  pump.advance(clock, 29s);
  EXPECT_FALSE(task->done());
  pump.advance(clock, 1s);
  ASSERT_TRUE(settle(pump, [&] { return task->done(); }));
  auto pool = task->get();
  ASSERT_FALSE(pool.has_value());
  EXPECT_EQ(pool.error().kind, ErrorKind::pool_timed_out);
  EXPECT_EQ(pool.error().debug().find("hunter2"), std::string::npos);
}

TEST(PgPool, ConnectErrorsNeverCarryThePassword) {
  int port = 0;
  {
    SilentServer bound;  // a port nobody listens on once this closes
    port = bound.port();
  }
  struct Case {
    std::string url;
    ErrorKind kind;
  };
  const Case cases[] = {
      {fmt::format("postgres://wexo:hunter2secret@127.0.0.1:{}/db", port), ErrorKind::connect},
      {"postgres://wexo:hunter2%zzsecret@127.0.0.1/db", ErrorKind::configuration},
      {"postgres://wexo:hunter2secret@127.0.0.1:notaport/db", ErrorKind::connect},
      {"postgresql://wexo:hunter2@secret@no-such-host.invalid/db", ErrorKind::connect},
  };
  boost::asio::io_context io;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind == ErrorKind::connect ? "connect" : "configuration");
    auto pool = wexo::testing::run_on(
        io, PgPool::connect(PoolRuntime{io.get_executor()}, c.url, PoolSettings{.acquire_timeout = 10s}));
    ASSERT_FALSE(pool.has_value());
    EXPECT_EQ(pool.error().kind, c.kind) << pool.error().debug();
    EXPECT_FALSE(pool.error().message.empty());
    EXPECT_EQ(pool.error().debug().find("hunter2"), std::string::npos) << pool.error().debug();
    EXPECT_EQ(pool.error().debug().find("secret"), std::string::npos) << pool.error().debug();
  }
}

TEST(PgPool, RedactsEverySecretItIsGiven) {
  EXPECT_EQ(redact("password pw and pw again", {"pw"}), "password <redacted> and <redacted> again");
  EXPECT_EQ(redact("nothing here", {""}), "nothing here");
}

class PgPoolTest : public PoolTest {};

TEST_P(PgPoolTest, ReplacesAConnectionTheServerClosedWhileItWasIdle) {
  pool_ = open_pool(PoolSettings{.max_connections = 1});
  ASSERT_TRUE(pool_);
  auto pid = run(pool_->fetch_one<std::int64_t>("SELECT pg_backend_pid()"));
  ASSERT_TRUE(pid.has_value()) << pid.error().message;
  PGconn* admin = PQconnectdb(scratch_->url().c_str());
  const std::string kill = fmt::format("SELECT pg_terminate_backend({})", *pid);
  PQclear(PQexec(admin, kill.c_str()));
  // Wait until the backend is gone, so its goodbye has reached our socket.
  for (int i = 0; i < 100; ++i) {
    const std::string alive = fmt::format("SELECT 1 FROM pg_stat_activity WHERE pid = {}", *pid);
    PGresult* r = PQexec(admin, alive.c_str());
    const bool gone = PQntuples(r) == 0;
    PQclear(r);
    if (gone) break;
    std::this_thread::sleep_for(20ms);
  }
  PQfinish(admin);
  std::this_thread::sleep_for(200ms);
  auto again = run(pool_->fetch_one<std::int64_t>("SELECT pg_backend_pid()"));
  ASSERT_TRUE(again.has_value()) << again.error().message;
  EXPECT_NE(*again, *pid);
  EXPECT_EQ(pool_->status().open, 1u);
}

TEST_P(PgPoolTest, RefusesANewConnectionToTheDatabaseCreatedAgainUnderItsName) {
  pool_ = open_pool(PoolSettings{.max_connections = 1});
  ASSERT_TRUE(pool_);
  scratch_->drop();
  auto gone = run(pool_->fetch_one<std::int64_t>("SELECT 1"));
  ASSERT_FALSE(gone.has_value());
  EXPECT_NE(gone.error().kind, ErrorKind::replaced) << gone.error().debug();

  scratch_->create_again();
  auto replaced = run(pool_->fetch_one<std::int64_t>("SELECT 1"));
  ASSERT_FALSE(replaced.has_value());
  EXPECT_EQ(replaced.error().kind, ErrorKind::replaced) << replaced.error().debug();
  EXPECT_NE(replaced.error().message.find("dropped and created again"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Postgres, PgPoolTest, ::testing::Values(Dialect::postgres), dialect_name);

}  // namespace pg_pool_test
}  // namespace wexo::sql::testing
