#pragma once
// The built program as a Server for route tests: `wexo --server-only` in a fresh HOME on a loopback
// port it picks itself (port 0), on SQLite or on a scratch PostgreSQL database, with a database handle of the test's own on
// the same store (Apps are made through it) and one call per request over loopback HTTP.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/net/http_client.hpp"
#include "server/auth/deployment_credential.hpp"
#include "server/db/database.hpp"
#include "server/db/project_rows.hpp"
#include "tests/program/support/program_call.hpp"
#include "tests/support/listening_port.hpp"
#include "tests/support/postgres.hpp"
#include "tests/support/running_process.hpp"
#include "tests/support/temp_home.hpp"
#include "tests/support/test_io.hpp"

namespace wexo::testing {

inline void write_text_file(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// "Sqlite" or "Postgres": the name of a test instance of each dialect.
inline std::string program_dialect_name(const ::testing::TestParamInfo<sql::Dialect>& info) {
  return info.param == sql::Dialect::sqlite ? "Sqlite" : "Postgres";
}

class ServerProgramTest : public ::testing::TestWithParam<sql::Dialect> {
 protected:
  // `admin_key` and `deployment_id` go to the program's environment; `extra_config` is appended to
  // its config.toml after the [server] table.
  ServerProgramTest(std::string admin_key, std::string deployment_id)
      : admin_key_(std::move(admin_key)), deployment_id_(std::move(deployment_id)) {}

  virtual std::string extra_config() { return ""; }
  // Writes what the configuration refers to, before the program starts.
  virtual void prepare_home() {}
  // The program's arguments.
  virtual std::vector<std::string> program_args() { return {"--server-only"}; }
  // A command that runs the program (given as its last arguments), e.g. prlimit; none by default.
  virtual std::vector<std::string> program_wrapper() { return {}; }
  // The scheme of the Server's address: "https" makes it serve TLS with the certificate it generates
  // (call() speaks plain HTTP only).
  virtual std::string scheme() const { return "http"; }

  void SetUp() override {
    if (GetParam() == sql::Dialect::postgres) {
      WEXO_REQUIRE_POSTGRES(server_url);
      scratch_.emplace(server_url);
      database_line_ = "database_url = \"" + scratch_->url() + "\"\n";
    }
    home_.env().set("NO_COLOR", "1");
    home_.env().set("WEXO_ADMIN_KEY", admin_key_);
    home_.env().set("WEXO_ACCESS_TOKEN_AUTHORITY_URL", "http://127.0.0.1:9/authorize");
    home_.env().set("WEXO_DEPLOYMENT_ID", deployment_id_);
    prepare_home();
    write_config();
    std::vector<std::string> command = program_wrapper();
    command.push_back(WEXO_BINARY_PATH);
    for (std::string& arg : program_args()) command.push_back(std::move(arg));
    ASSERT_TRUE(start_program(command));

    const std::string url = scratch_ ? scratch_->url() : "sqlite://" + (home_.wexo() / "wexo.sqlite").string();
    auto database = io_.run(server::db::Database::connect(sql::PoolRuntime{.executor = io_.executor()}, url, 1));
    ASSERT_TRUE(database.has_value()) << database.error().debug();
    db_.emplace(std::move(database).value());
  }
  // Before the first start the address has port 0: the Server binds a free port and names it in its
  // listening line.
  void write_config() {
    write_text_file(home_.wexo() / "config.toml",
                    "[server]\naddress = \"" + origin() + "\"\n" + database_line_ + extra_config());
  }
  // For a restart that keeps the address (a gateway keeps its session per Server address): the
  // configuration names the port the program was bound to, and the program binds it again.
  void keep_the_port() { write_config(); }
  // Runs `command` (the program, or a wrapper of it, and the arguments) and takes the port the
  // Server was bound to from its listening line. A test that stopped the program starts it again
  // with this, on a new port.
  ::testing::AssertionResult start_program(const std::vector<std::string>& command) {
    wexo_.emplace(command.front(), std::vector<std::string>(command.begin() + 1, command.end()));
    const auto port = wait_for_listening_port(*wexo_);
    if (!port) return ::testing::AssertionFailure() << wexo_->out() << wexo_->err();
    port_ = *port;
    return ::testing::AssertionSuccess();
  }

  void TearDown() override {
    if (db_) db_->close();
    if (wexo_) {
      wexo_->signal(SIGTERM);
      EXPECT_EQ(wexo_->wait(), 0) << wexo_->err();
    }
  }

  std::string origin() const { return scheme() + "://127.0.0.1:" + std::to_string(port_); }
  std::string admin() const { return "Wexo " + admin_key_; }

  server::db::ProjectRecord add_app(std::string slug, std::string owner, std::string name = "Test app") {
    server::db::NewProject project{
        .id = Uuid::new_v4(), .owner_user_id = std::move(owner), .slug = std::move(slug), .name = std::move(name)};
    auto created = io_.run(db_->create_project(std::move(project)));
    if (!created) throw std::runtime_error("create_project: " + created.error().debug());
    return std::move(created).value();
  }
  // A deployment credential for `subject`, signed like the program's own.
  std::string credential(std::string subject, std::vector<server::auth::DeploymentOperation> operations) const {
    const auto signer = server::auth::derive_credential_signing_key(admin_key_, deployment_id_);
    auto issued = server::auth::issue_deployment_credential(
        signer, server::auth::DeploymentClaims{std::move(subject), "issuer", std::move(operations)},
        std::chrono::system_clock::now());
    if (!issued) throw std::runtime_error("issue: " + issued.error().debug());
    return "Bearer " + issued->credential;
  }

  using Answer = ProgramAnswer;
  // Stands for the admin key where an `authorization` is given.
  static constexpr const char* kAsAdmin = "<admin key>";
  // `authorization` is the whole header value: kAsAdmin (the default) for the admin key, none for a
  // request without the header.
  Answer call(std::string method, const std::string& path, std::optional<std::string> body = std::nullopt,
              std::optional<std::string> authorization = kAsAdmin) {
    if (authorization == kAsAdmin) authorization = admin();
    return call_program(io_, client_, std::move(method), origin() + path, body, authorization);
  }

  std::string admin_key_;
  std::string deployment_id_;
  std::optional<ScratchPostgresDatabase> scratch_;
  TempHome home_;
  std::uint16_t port_ = 0;  // the port the running program was bound to; 0 before it started
  std::string database_line_;
  std::optional<RunningProcess> wexo_;
  TestIo io_;
  net::HttpClient client_{io_.executor()};
  std::optional<server::db::Database> db_;
};

}  // namespace wexo::testing
