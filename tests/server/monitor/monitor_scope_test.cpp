// What a monitor connection may see, from the credential it presents, on both dialects: the admin
// key, deployment credentials from the test signer and real project API key rows.
#include "server/monitor/monitor_scope.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/token_prefixes.hpp"
#include "server/auth/api_key.hpp"
#include "server/auth/deployment_credential.hpp"
#include "server/auth/token_digest.hpp"
#include "server/db/api_key_rows.hpp"
#include "tests/server/db/database_fixture.hpp"

namespace wexo::server {
namespace monitor_scope_test {

using Kind = ApiError::Kind;

// Stores projects and API keys in a test database, presents one Authorization value at a time to
// authorize_monitor_connection and compares the answer with an expected scope or refusal. SetUp
// builds the application state from the same admin key and pepper that the helpers use to issue
// credentials and hash keys, so what they produce can be verified by the code under test. The
// answers have three forms: an error refuses, an empty optional means no restriction, and a
// MonitorScope limits the client to the listed projects.
constexpr std::string_view kAdminKey = "monitor-admin-key-0123456789abcdef";
constexpr std::string_view kPepper = "monitor-pepper";
constexpr std::string_view kDeploymentId = "dep_monitor_scope";

class MonitorScopes : public wexo::testing::DatabaseFixture {
 protected:
  void SetUp() override {
    DatabaseFixture::SetUp();
    // A fatal failure or a skip in the base SetUp only returns from that function, so it has to be
    // checked here before db() is used.
    if (HasFatalFailure() || IsSkipped()) return;
    ServerConfig config;
    config.admin_key = std::string(kAdminKey);
    config.api_key_pepper = std::string(kPepper);
    auth::DeploymentAuthority authority;
    authority.admin_key = std::make_shared<const auth::AdminKey>(kAdminKey);
    // credential() signs with this same object, taken back out of state_, so issuing and checking
    // share one key.
    authority.credential_signer = std::make_shared<const auth::DeploymentCredentialSigner>(
        auth::derive_credential_signing_key(kAdminKey, std::string(kDeploymentId)));
    // state_ is an optional because the state can only be built once the fixture has its database.
    state_.emplace(AppState::from_parts(std::move(config), db(), std::move(authority)));
  }

  db::ProjectRecord app(std::string slug, std::optional<std::string> owner) {
    db::NewProject project{
        .id = Uuid::new_v4(), .owner_user_id = std::move(owner), .slug = std::move(slug), .name = "Monitored app"};
    auto created = run(db().create_project(std::move(project)));
    EXPECT_TRUE(created.has_value()) << created.error().debug();
    // On failure the EXPECT above has already marked the test, and an empty record lets it run on
    // without reading a missing value.
    return created ? std::move(created).value() : db::ProjectRecord{};
  }
  // A stored project API key with that `project` level; its text.
  std::string key(const db::ProjectRecord& project, auth::ResourcePermission level) {
    // Only the project level varies; the other permissions keep their defaults, so a refusal comes
    // down to that level.
    auth::ApiKeyPermissions permissions = auth::kDefaultApiKeyPermissions;
    permissions.project = level;
    const Uuid id = Uuid::new_v4();
    // The random id, written twice after the prefix, makes each key's text unique.
    std::string text = std::string(kProjectApiKeyPrefix) + id.to_simple_string() + id.to_simple_string();
    // The row holds the first 18 characters and a tagged hash, not the full text. The hash must
    // use the pepper that SetUp puts in the config, or the key would not be found.
    db::NewApiKey key{.id = id,
                      .project_id = project.id,
                      .name = "Monitor key",
                      .agent_scope = auth::ApiKeyScopeAll{},
                      .permissions = permissions,
                      .key_prefix = text.substr(0, 18),
                      .key_hash = auth::tagged_sha256(auth::kProjectApiKeyTag, kPepper, text)};
    auto created = run(db().create_api_key(std::move(key)));
    EXPECT_TRUE(created.has_value()) << created.error().debug();
    // key() returns only the text, so the id is kept here for revoking. Each call overwrites it.
    last_key_id_ = id;
    return text;
  }
  std::string credential(std::string subject, std::vector<auth::DeploymentOperation> operations) {
    const auto issued = auth::issue_deployment_credential(
        *state_->deployment_authority.credential_signer,
        auth::DeploymentClaims{std::move(subject), "issuer", std::move(operations)}, std::chrono::system_clock::now());
    EXPECT_TRUE(issued.has_value());
    return issued ? issued->credential : std::string();
  }

  // nullopt sends no header at all, which is a different case from a header with an empty bearer
  // value.
  Result<std::optional<MonitorScope>, ApiError> authorize(std::optional<std::string> authorization) {
    net::HttpHeaders headers;
    if (authorization) headers.set("authorization", std::move(*authorization));
    return run(authorize_monitor_connection(*state_, headers));
  }

  std::optional<AppState> state_;
  Uuid last_key_id_;
};

MonitorScope scope_of(std::initializer_list<const db::ProjectRecord*> apps) {
  MonitorScope scope;
  for (const auto* app : apps) {
    scope.project_ids.insert(app->id);
    scope.project_slugs.insert(app->slug);
  }
  return scope;
}

TEST_P(MonitorScopes, EachCredentialGetsItsScopeOrItsRefusal) {
  using Op = auth::DeploymentOperation;
  // alpha and beta share an owner, gamma belongs to another and the fourth has none. A credential
  // for owner-1 must therefore yield exactly alpha and beta.
  const db::ProjectRecord alpha = app("alpha", "owner-1");
  const db::ProjectRecord beta = app("beta", "owner-1");
  const db::ProjectRecord gamma = app("gamma", "owner-2");
  app("ownerless", std::nullopt);

  const std::string reader = key(gamma, auth::ResourcePermission::read);
  const std::string writer = key(alpha, auth::ResourcePermission::write);
  const std::string no_project = key(alpha, auth::ResourcePermission::none);
  const std::string revoked = key(alpha, auth::ResourcePermission::read);
  // last_key_id_ still names the revoked key only because no other key was created after it.
  ASSERT_TRUE(run(db().revoke_api_key(last_key_id_)).has_value());

  struct Case {
    std::string name;
    std::optional<std::string> authorization;
    // The outer optional tells acceptance from refusal, the inner one a limited scope from an
    // unrestricted one. The admin key rows have the outer set and the inner empty.
    std::optional<std::optional<MonitorScope>> scope;  // none: refused with `refusal`
    Kind refusal = Kind::Internal;
  };
  // A typed variable is needed: a plain std::nullopt in the table would empty the outer optional
  // and turn the row into a refusal.
  const std::optional<MonitorScope> unrestricted;
  // An owner of nothing gets an empty MonitorScope, which sees no project and must not be confused
  // with unrestricted. The Wexo scheme works for the admin key and credentials but not for project
  // keys. An unknown text is Forbidden when it has the project key prefix and Unauthorized when it
  // does not.
  const std::vector<Case> cases = {
      {"no header", std::nullopt, std::nullopt, Kind::Unauthorized},
      {"admin key", "Bearer " + std::string(kAdminKey), unrestricted},
      {"admin key, own scheme", "Wexo " + std::string(kAdminKey), unrestricted},
      {"credential, project:read", "Bearer " + credential("owner-1", {Op::project_read}), scope_of({&alpha, &beta})},
      {"credential, project:write", "Wexo " + credential("owner-1", {Op::project_write}), scope_of({&alpha, &beta})},
      {"credential of an owner of nothing", "Bearer " + credential("owner-9", {Op::project_read}), MonitorScope{}},
      {"credential, deployment:write only", "Bearer " + credential("owner-1", {Op::deployment_write}), std::nullopt,
       Kind::Forbidden},
      {"project key, read", "Bearer " + reader, scope_of({&gamma})},
      {"project key, write, blanks", "Bearer  " + writer + " \t", scope_of({&alpha})},
      {"project key, lower-case bearer", "bearer " + writer, std::nullopt, Kind::Unauthorized},
      {"project key, own scheme", "Wexo " + writer, std::nullopt, Kind::Unauthorized},
      {"project key without project", "Bearer " + no_project, std::nullopt, Kind::EndpointAccessDenied},
      {"revoked key", "Bearer " + revoked, std::nullopt, Kind::Forbidden},
      {"unknown text with the prefix", "Bearer " + std::string(kProjectApiKeyPrefix) + "unknown", std::nullopt,
       Kind::Forbidden},
      {"unknown text without the prefix", "Bearer not-a-key-at-all", std::nullopt, Kind::Unauthorized},
      {"empty bearer", "Bearer ", std::nullopt, Kind::Unauthorized},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto scope = authorize(c.authorization);
    if (!c.scope) {
      ASSERT_FALSE(scope.has_value());
      EXPECT_EQ(scope.error().kind(), c.refusal) << scope.error().debug();
      // A refused row ends here, since there is no scope to read.
      continue;
    }
    ASSERT_TRUE(scope.has_value()) << scope.error().debug();
    // Both sides are optionals, so an unrestricted answer equals only an unrestricted expectation
    // and never an empty scope.
    EXPECT_EQ(*scope, *c.scope);
  }
}

TEST_P(MonitorScopes, TheEndpointRefusalAndADatabaseFailureAnswerAsTheyShould) {
  const db::ProjectRecord alpha = app("alpha", "owner-1");
  const auto denied = authorize("Bearer " + key(alpha, auth::ResourcePermission::none));
  ASSERT_FALSE(denied.has_value());
  EXPECT_EQ(denied.error().status(), 403u);
  EXPECT_EQ(denied.error().code(), "endpoint_access_denied");
  EXPECT_EQ(denied.error().body_message(), "the API key does not permit this endpoint");

  const std::string reader = key(alpha, auth::ResourcePermission::read);
  // Renaming the table makes the key lookup fail inside the database. The key has to be stored
  // before this, and the failure must surface as a 500, not as an unknown key.
  exec(sql::Statement::both("ALTER TABLE api_keys RENAME TO api_keys_gone"));
  const auto failed = authorize("Bearer " + reader);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), Kind::Database) << failed.error().debug();
  EXPECT_EQ(failed.error().status(), 500u);
}

// TEST_P bodies do not run until they are instantiated; this line registers them for the dialects.
WEXO_INSTANTIATE_DIALECTS(MonitorScopes);

}  // namespace monitor_scope_test
}  // namespace wexo::server
