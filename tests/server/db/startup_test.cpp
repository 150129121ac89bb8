// The start-up diagnostics line when the database cannot be reached.
#include "server/db/startup.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/run_async.hpp"
#include "tests/support/silent_server.hpp"

namespace wexo::server::db {
namespace startup_test {

using namespace std::chrono_literals;

// Starts the database step against a server that never answers and lets 30 s pass on the clock;
// returns what went to standard error.
std::string connect_to_silent_server(ApiError* error_out) {
  wexo::testing::SilentServer silent;
  wexo::testing::IoPump pump;  // outlives the clock: parked sleepers refer to it
  async::ManualClock clock;
  const std::string url = fmt::format("postgres://wexo:s3cr3t-pass@127.0.0.1:{}/wexo", silent.port());
  ::testing::internal::CaptureStderr();
  auto task = pump.spawn(open_server_database(sql::PoolRuntime{.executor = pump.executor(), .clock = &clock}, url, 10));
  pump.drain();
  EXPECT_FALSE(task->done());
  pump.advance(clock, 29s);
  EXPECT_FALSE(task->done()) << "still waiting before the 30 s acquire timeout";
  pump.advance(clock, 1s);
  EXPECT_TRUE(wexo::testing::settle(pump, [&] { return task->done(); }));
  std::string written = ::testing::internal::GetCapturedStderr();
  auto outcome = task->get();
  EXPECT_FALSE(outcome.has_value());
  if (!outcome) *error_out = std::move(outcome).error();
  return written;
}

TEST(StartupDiagnostics, AnUnreachableServerFailsTheConnectStepWithOneLineAndNoPassword) {
  ::setenv("WEXO_SERVER_DIAGNOSTICS", "", 1);
  ApiError error = ApiError::internal();
  const std::string written = connect_to_silent_server(&error);
  ::unsetenv("WEXO_SERVER_DIAGNOSTICS");
  EXPECT_EQ(error.kind(), ApiError::Kind::Database);
  EXPECT_EQ(error.display(), "database request failed");
  EXPECT_EQ(written,
            "wexo server startup failed during connect: Database(PoolTimedOut(\"no connection became "
            "available in time\"))\n");
  EXPECT_EQ(written.find("s3cr3t"), std::string::npos);
}

TEST(StartupDiagnostics, NothingIsWrittenWithoutTheVariable) {
  ::unsetenv("WEXO_SERVER_DIAGNOSTICS");
  ApiError error = ApiError::internal();
  EXPECT_EQ(connect_to_silent_server(&error), "");
  EXPECT_EQ(error.kind(), ApiError::Kind::Database);
}

}  // namespace startup_test
}  // namespace wexo::server::db
