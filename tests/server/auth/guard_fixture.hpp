#pragma once
// A Server state for the guard and authentication tests: a migrated SQLite database, a known admin
// key and pepper, a credential signer and a ManualClock that credentials are checked against, with
// helpers that make Apps, deployment credentials and stored project API keys.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/async/clock.hpp"
#include "common/net/http_headers.hpp"
#include "server/auth/token_digest.hpp"
#include "server/db/api_key_rows.hpp"
#include "server/db/database.hpp"
#include "server/db/profile_rows.hpp"
#include "server/db/project_rows.hpp"
#include "tests/server/router/test_state.hpp"

namespace wexo::testing {

inline constexpr std::string_view kGuardAdminKey = "guard-admin-key-0123456789abcdef";
inline constexpr std::string_view kGuardPepper = "guard-pepper";

class GuardFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    server::ServerConfig config;
    config.admin_key = std::string(kGuardAdminKey);
    config.api_key_pepper = std::string(kGuardPepper);
    state_.emplace(open_test_state(io_, dir_, std::move(config)));
    with_signer(true);
  }
  void TearDown() override {
    if (state_) state_->database.close();
  }

  server::AppState& state() { return *state_; }
  server::db::Database& db() { return state_->database; }

  // Gives the authority a credential signer (as when an access-token authority is configured) or
  // takes it away; credentials are checked against clock_ either way.
  void with_signer(bool on) {
    auto& authority = state_->deployment_authority;
    authority.clock = &clock_;
    authority.credential_signer = on ? std::make_shared<const server::auth::DeploymentCredentialSigner>(
                                           server::auth::derive_credential_signing_key(kGuardAdminKey, "dep_guards"))
                                     : nullptr;
  }

  template <class T>
  T run(asio::awaitable<T> work) {
    return io_.run(std::move(work));
  }

  server::db::ProjectRecord add_app(std::string slug, std::optional<std::string> owner) {
    server::db::NewProject project{
        .id = Uuid::new_v4(), .owner_user_id = std::move(owner), .slug = std::move(slug), .name = "Guarded app"};
    auto created = run(db().create_project(std::move(project)));
    if (!created) throw std::runtime_error("create_project: " + created.error().debug());
    return std::move(created).value();
  }

  Uuid add_profile(const Uuid& project) {
    auto created = run(db().create_profile(Uuid::new_v4(), project, "p-" + Uuid::new_v4().to_simple_string(), "Profile",
                                           std::nullopt));
    if (!created) throw std::runtime_error("create_profile: " + created.error().debug());
    return created->id;
  }

  // A credential for `subject` granting `operations`, issued now by the signer of the same admin key.
  std::string credential(std::vector<server::auth::DeploymentOperation> operations, std::string subject = "owner-1") {
    const auto signer = server::auth::derive_credential_signing_key(kGuardAdminKey, "dep_guards");
    auto issued = server::auth::issue_deployment_credential(
        signer, server::auth::DeploymentClaims{std::move(subject), "issuer", std::move(operations)}, clock_.wall_now());
    if (!issued) throw std::runtime_error("issue: " + issued.error().debug());
    return issued->credential;
  }

  // Stores a project API key and returns its text.
  std::string add_key(const Uuid& project, server::auth::ApiKeyAgentScope scope = server::auth::ApiKeyScopeAll{},
                      server::auth::ApiKeyPermissions permissions = server::auth::kDefaultApiKeyPermissions) {
    const Uuid id = Uuid::new_v4();
    std::string text = std::string(kProjectApiKeyPrefix) + id.to_simple_string() + Uuid::new_v4().to_simple_string();
    server::db::NewApiKey key{.id = id,
                              .project_id = project,
                              .name = "Project key",
                              .agent_scope = std::move(scope),
                              .permissions = permissions,
                              .key_prefix = text.substr(0, 18),
                              .key_hash =
                                  server::auth::tagged_sha256(server::auth::kProjectApiKeyTag, kGuardPepper, text)};
    auto created = run(db().create_api_key(std::move(key)));
    if (!created) throw std::runtime_error("create_api_key: " + created.error().debug());
    last_key_id_ = id;
    return text;
  }

  static net::HttpHeaders authorization(std::string value) {
    return net::HttpHeaders{{"Authorization", std::move(value)}};
  }

  TestIo io_;
  TempDir dir_;
  async::ManualClock clock_;
  std::optional<server::AppState> state_;
  Uuid last_key_id_;
};

}  // namespace wexo::testing
