#pragma once
// The built program serving on loopback for route tests: `wexo --server-only` in a fresh HOME whose
// config.toml names the Server's address and, on PostgreSQL, a scratch database; a database handle
// of the test on the same database; loopback calls with the admin key or a deployment credential
// signed like the program's own.
//
//   class MyRoutes : public wexo::testing::ServerProgram {};
//   TEST_P(MyRoutes, ...) { EXPECT_EQ(call("GET", "/v1/...").status, 200); }
//   WEXO_INSTANTIATE_PROGRAM_DIALECTS(MyRoutes);

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "common/net/http_client.hpp"
#include "server/auth/deployment_credential.hpp"
#include "server/db/database.hpp"
#include "tests/cli/program_call.hpp"
#include "tests/support/free_port.hpp"
#include "tests/support/postgres.hpp"
#include "tests/support/running_process.hpp"
#include "tests/support/temp_home.hpp"
#include "tests/support/test_io.hpp"

namespace wexo::testing {

class ServerProgram : public ::testing::TestWithParam<sql::Dialect> {
 protected:
  static constexpr std::string_view kAdminKey = "server-program-admin-key-0123456789";
  static constexpr std::string_view kDeploymentId = "dep_server_program";

  // Lines added to config.toml after the [server] table's own (a test's extra settings or tables).
  virtual std::string extra_config() const { return ""; }
  // Files the program must find in HOME before it starts.
  virtual void prepare_home() {}

  void SetUp() override {
    std::string database_line;
    if (GetParam() == sql::Dialect::postgres) {
      WEXO_REQUIRE_POSTGRES(server_url);
      scratch_.emplace(server_url);
      database_line = "database_url = \"" + scratch_->url() + "\"\n";
    }
    port_ = free_loopback_port();
    home_.env().set("NO_COLOR", "1");
    home_.env().set("WEXO_ADMIN_KEY", std::string(kAdminKey));
    home_.env().set("WEXO_ACCESS_TOKEN_AUTHORITY_URL", "http://127.0.0.1:9/authorize");
    home_.env().set("WEXO_DEPLOYMENT_ID", std::string(kDeploymentId));
    prepare_home();
    write_file(home_.wexo() / "config.toml",
               "[server]\naddress = \"" + origin() + "\"\n" + database_line + extra_config());
    wexo_.emplace(WEXO_BINARY_PATH, std::vector<std::string>{"--server-only"});
    ASSERT_TRUE(wexo_->wait_for_out("wexo server listening addr=")) << wexo_->out() << wexo_->err();

    const std::string url = scratch_ ? scratch_->url() : "sqlite://" + (home_.wexo() / "wexo.sqlite").string();
    auto database = io_.run(server::db::Database::connect(sql::PoolRuntime{.executor = io_.executor()}, url, 1));
    ASSERT_TRUE(database.has_value()) << database.error().debug();
    db_.emplace(std::move(database).value());
  }
  void TearDown() override {
    if (db_) db_->close();
    if (wexo_) {
      wexo_->signal(SIGTERM);
      EXPECT_EQ(wexo_->wait(), 0) << wexo_->err();
    }
  }

  static void write_file(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  static std::string admin() { return "Wexo " + std::string(kAdminKey); }
  // A deployment credential for `subject`, as an Authorization value.
  static std::string credential(std::string subject, std::vector<server::auth::DeploymentOperation> operations) {
    const auto signer = server::auth::derive_credential_signing_key(kAdminKey, std::string(kDeploymentId));
    auto issued = server::auth::issue_deployment_credential(
        signer, server::auth::DeploymentClaims{std::move(subject), "issuer", std::move(operations)},
        std::chrono::system_clock::now());
    if (!issued) throw std::runtime_error("issue: " + issued.error().debug());
    return "Bearer " + issued->credential;
  }

  ProgramAnswer call(std::string method, const std::string& path, std::optional<std::string> body = std::nullopt,
                     std::optional<std::string> authorization = admin()) {
    return call_program(io_, client_, std::move(method), origin() + path, body, authorization);
  }

  // The test's own handle on the program's database.
  server::db::Database& db() { return *db_; }
  template <class T>
  T run(sql::Awaitable<T> work) {
    return io_.run(std::move(work));
  }
  // Runs one statement on the program's database; it must succeed.
  template <typename... A>
  void exec(const sql::Statement& statement, const A&... args) {
    auto done = run(db_->pool().execute(statement, args...));
    ASSERT_TRUE(done.has_value()) << done.error().debug();
  }

  std::optional<ScratchPostgresDatabase> scratch_;
  TempHome home_;
  std::uint16_t port_ = 0;
  std::optional<RunningProcess> wexo_;
  TestIo io_;
  net::HttpClient client_{io_.executor()};
  std::optional<server::db::Database> db_;
};

inline std::string program_dialect_name(const ::testing::TestParamInfo<sql::Dialect>& info) {
  return info.param == sql::Dialect::sqlite ? "Sqlite" : "Postgres";
}

}  // namespace wexo::testing

#define WEXO_INSTANTIATE_PROGRAM_DIALECTS(suite)                                                                  \
  INSTANTIATE_TEST_SUITE_P(Dialects, suite, ::testing::Values(::wexo::sql::Dialect::sqlite, ::wexo::sql::Dialect::postgres), \
                           ::wexo::testing::program_dialect_name)
