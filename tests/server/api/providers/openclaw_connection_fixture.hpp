#pragma once
// An App "app" with the Server state around it and the scripted OpenClaw stand-in on loopback, for
// the tests of what the Server does over OpenClaw's RPC; both dialects.
//
//   class MyTest : public wexo::testing::OpenClawConnectionFixture {};
//   add_connection("claw", "openclaw", gateway_.url());   // token "  secret-token  "
//   gateway_.rpc().set_files("main", {...});

#include <chrono>
#include <optional>
#include <string>

#include "common/async/clock.hpp"
#include "common/json/value.hpp"
#include "server/auth/provider_secret.hpp"
#include "server/db/provider_connection_rows.hpp"
#include "server/state/app_state.hpp"
#include "tests/server/db/deployment_fixture.hpp"
#include "tests/support/scripted_openclaw_gateway.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_io.hpp"

namespace wexo::testing {

class OpenClawConnectionFixture : public DeploymentFixture {
 protected:
  static constexpr std::string_view kSecretKey = "provider-secret-key-for-tests";

  void SetUp() override {
    DeploymentFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    app_ = add_project("app").id;
    server::ServerConfig config;
    config.provider_secret_key = std::string(kSecretKey);
    config.home_dir = home_.path();
    state_.emplace(server::AppState::from_parts(std::move(config), db(), server::auth::DeploymentAuthority{}));
  }

  // This fixture's io runs only inside run(): before the database goes, give the stand-in's
  // sessions the io they need to end (a client's close goes out on its own, a dropped client's
  // socket is closed on that io), so that none outlives the test.
  void TearDown() override {
    auto& rpc = gateway_.rpc();
    (void)run([&rpc]() -> asio::awaitable<bool> {
      for (int i = 0; i < 1000; ++i) {
        if (rpc.sessions_ended() >= rpc.sessions_started()) co_return true;
        co_await async::SystemClock::instance().sleep_for(std::chrono::milliseconds(10));
      }
      co_return false;
    }());
    DeploymentFixture::TearDown();
  }

  void add_connection(std::string key, std::string type, std::string base_url) {
    server::db::NewProviderConnection connection{
        .provider_key = std::move(key),
        .source_kind = "registry",
        .source_key = type,
        .name = "OpenClaw",
        .provider_type = type,
        .base_url = std::move(base_url),
        .config = Json::object(),
        .encrypted_secret_json =
            server::auth::encrypt_provider_secret(R"({"token":"  secret-token  "})", kSecretKey).value(),
        .secret_keys = {"token"},
        .display_secret = std::nullopt,
        .status = "configured"};
    auto stored = run(db().upsert_provider_connection("app", std::move(connection)));
    ASSERT_TRUE(stored.has_value()) << stored.error().debug();
  }

  TestIo io_;
  ScriptedOpenClawGateway gateway_{io_.executor()};
  TempDir home_;
  Uuid app_;
  std::optional<server::AppState> state_;
};

}  // namespace wexo::testing
