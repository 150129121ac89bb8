// Authentication of the runtime routes and the resolution of an App's runtime, on both dialects:
// project API keys and launch sessions are real rows, looked up by the digest of the presented token.
#include "server/runtime_extensions/runtime_caller.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>

#include "common/token_prefixes.hpp"
#include "server/auth/operator_credential.hpp"
#include "server/auth/token_digest.hpp"
#include "server/db/api_key_rows.hpp"
#include "tests/server/db/database_fixture.hpp"

namespace wexo::server::runtime_extensions {
namespace runtime_caller_test {

using Kind = ApiError::Kind;

constexpr std::string_view kAdminKey = "runtime-admin-key-0123456789abcdef";
constexpr std::string_view kPepper = "runtime-pepper";
constexpr std::string_view kDeploymentId = "dep_runtime_callers";
constexpr std::string_view kExtensionId = "acme.runtime";

gateway::RuntimeExtension configured_extension() {
  gateway::RuntimeExtensionManifest manifest{.schema_version = 1,
                                             .id = std::string(kExtensionId),
                                             .name = "Acme runtime",
                                             .protocol = std::string(gateway::RUNTIME_EXTENSION_PROTOCOL),
                                             .capabilities = {"runtime.rpc"},
                                             .rpc_methods = {"session.start"}};
  return gateway::RuntimeExtension::from_config(std::move(manifest), "http://127.0.0.1:9/", "extension-credential-0123")
      .value();
}

// The kind of caller an authentication should give.
enum class Expect { operator_caller, api_key, launch_session };

class RuntimeCallers : public wexo::testing::DatabaseFixture {
 protected:
  void SetUp() override {
    DatabaseFixture::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    ServerConfig config;
    config.admin_key = std::string(kAdminKey);
    config.api_key_pepper = std::string(kPepper);
    config.runtime_extensions = {configured_extension()};
    auth::DeploymentAuthority authority;
    authority.admin_key = std::make_shared<const auth::AdminKey>(kAdminKey);
    authority.credential_signer = std::make_shared<const auth::DeploymentCredentialSigner>(
        auth::derive_credential_signing_key(kAdminKey, std::string(kDeploymentId)));
    state_.emplace(AppState::from_parts(std::move(config), db(), std::move(authority)));
  }

  db::ProjectRecord app(std::string slug, std::optional<std::string> owner = std::nullopt) {
    db::NewProject project{
        .id = Uuid::new_v4(), .owner_user_id = std::move(owner), .slug = std::move(slug), .name = "Runtime app"};
    auto created = run(db().create_project(std::move(project)));
    EXPECT_TRUE(created.has_value()) << created.error().debug();
    return created ? std::move(created).value() : db::ProjectRecord{};
  }
  void bind(const db::ProjectRecord& project, std::string extension_id, bool enabled, std::optional<std::string> ref) {
    auto stored = run(db().upsert_project_runtime_extension(project.id, std::move(extension_id), enabled,
                                                            std::move(ref), Json::object()));
    ASSERT_TRUE(stored.has_value()) << stored.error().debug();
  }
  // A stored project API key; its text.
  std::string key(const db::ProjectRecord& project, auth::ApiKeyPermissions permissions,
                  auth::ApiKeyAgentScope scope = auth::ApiKeyScopeAll{}) {
    const Uuid id = Uuid::new_v4();
    std::string text = std::string(kProjectApiKeyPrefix) + id.to_simple_string() + id.to_simple_string();
    db::NewApiKey key{.id = id,
                      .project_id = project.id,
                      .name = "Runtime key",
                      .agent_scope = std::move(scope),
                      .permissions = permissions,
                      .key_prefix = text.substr(0, 18),
                      .key_hash = auth::tagged_sha256(auth::kProjectApiKeyTag, kPepper, text)};
    auto created = run(db().create_api_key(std::move(key)));
    EXPECT_TRUE(created.has_value()) << created.error().debug();
    last_key_id_ = id;
    return text;
  }
  // A launch session of the App through a channel of its own, expiring `ahead` from the database's
  // now ("+0 seconds": at the moment it is written); its token.
  std::string session(const db::ProjectRecord& project, std::string_view ahead) {
    const Uuid channel = Uuid::new_v4();
    std::string token = "wexo_launch_" + Uuid::new_v4().to_simple_string() + Uuid::new_v4().to_simple_string();
    const auto channel_digest = auth::tagged_sha256(auth::kProjectApiKeyTag, kPepper, "key-" + token);
    exec(sql::Statement::both("INSERT INTO project_runtime_channels (id, project_id, name, public_id, "
                              "launch_key_prefix, launch_key_hash) VALUES ($1, $2, 'Web', $3, 'wexo_lk_', $4)"),
         channel, project.id, Uuid::new_v4(), channel_digest);
    static constexpr sql::Statement insert{
        "INSERT INTO runtime_launch_sessions (id, project_id, channel_id, token_hash, expires_at) "
        "VALUES ($1, $2, $3, $4, strftime('%Y-%m-%dT%H:%M:%fZ', 'now', $5))",
        "INSERT INTO runtime_launch_sessions (id, project_id, channel_id, token_hash, expires_at) "
        "VALUES ($1, $2, $3, $4, NOW() + CAST($5 AS INTERVAL))"};
    exec(insert, Uuid::new_v4(), project.id, channel, auth::tagged_sha256(auth::kProjectApiKeyTag, kPepper, token),
         std::string(ahead));
    return token;
  }

  Result<RuntimeCaller, ApiError> authenticate(std::optional<std::string> token) {
    return run(authenticate_runtime_request(*state_, std::move(token)));
  }
  Result<ResolvedProjectRuntime, ApiError> resolve(std::optional<std::string> token, std::string slug) {
    WEXO_TRY(auto caller, authenticate(std::move(token)));
    return run(resolve_project_runtime(*state_, std::move(slug), std::move(caller)));
  }

  std::optional<AppState> state_;
  Uuid last_key_id_;
};

auth::ApiKeyPermissions with_runtime(auth::EndpointPermission runtime) {
  auth::ApiKeyPermissions permissions = auth::kDefaultApiKeyPermissions;
  permissions.runtime = runtime;
  return permissions;
}

TEST_P(RuntimeCallers, AuthenticatesTheAdminKeyKeysAndLiveSessionsOnly) {
  const db::ProjectRecord alpha = app("alpha", "owner-1");
  const std::string live_key = key(alpha, with_runtime(auth::EndpointPermission::access));
  const Uuid live_key_id = last_key_id_;
  const std::string revoked_key = key(alpha, with_runtime(auth::EndpointPermission::access));
  ASSERT_TRUE(run(db().revoke_api_key(last_key_id_)).has_value());
  const std::string live_session = session(alpha, "+1 minute");
  const std::string expired_session = session(alpha, "+0 seconds");

  // A credential that the operator routes accept for the App's owner: it authenticates nothing here.
  const auto& authority = state_->deployment_authority;
  const auto issued = auth::issue_deployment_credential(
      *authority.credential_signer,
      auth::DeploymentClaims{
          "owner-1", "issuer", {auth::DeploymentOperation::deployment_write, auth::DeploymentOperation::project_write}},
      std::chrono::system_clock::now());
  ASSERT_TRUE(issued.has_value());
  ASSERT_TRUE(auth::authorize_deployment_credential(issued->credential, authority,
                                                    auth::DeploymentOperation::deployment_write, authority.now()));

  struct Case {
    std::string name;
    std::optional<std::string> token;
    std::optional<Expect> caller;  // none: refused with `refusal`
    Kind refusal = Kind::Internal;
  };
  const std::vector<Case> cases = {
      {"no token", std::nullopt, std::nullopt, Kind::Unauthorized},
      {"empty token", "", std::nullopt, Kind::Unauthorized},
      {"blanks only", " \t\n ", std::nullopt, Kind::Unauthorized},
      {"admin key", std::string(kAdminKey), Expect::operator_caller},
      {"admin key with blanks", "  " + std::string(kAdminKey) + "\t", Expect::operator_caller},
      {"key", live_key, Expect::api_key},
      {"key with blanks", " \t" + live_key + "  ", Expect::api_key},
      {"revoked key", revoked_key, std::nullopt, Kind::Forbidden},
      {"unknown token", live_key + "0", std::nullopt, Kind::Forbidden},
      {"deployment credential", issued->credential, std::nullopt, Kind::Forbidden},
      {"live launch session", live_session, Expect::launch_session},
      {"launch session expiring now", expired_session, std::nullopt, Kind::Forbidden},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto caller = authenticate(c.token);
    if (!c.caller) {
      ASSERT_FALSE(caller.has_value());
      EXPECT_EQ(caller.error().kind(), c.refusal) << caller.error().debug();
      continue;
    }
    ASSERT_TRUE(caller.has_value()) << caller.error().debug();
    switch (*c.caller) {
      case Expect::operator_caller: EXPECT_TRUE(std::holds_alternative<RuntimeCaller::Operator>(caller->kind)); break;
      case Expect::api_key: {
        const auto* held = std::get_if<RuntimeCaller::ApiKey>(&caller->kind);
        ASSERT_NE(held, nullptr);
        EXPECT_EQ(held->key.id, live_key_id);
        EXPECT_EQ(held->key.project_id, alpha.id);
        break;
      }
      case Expect::launch_session: {
        const auto* held = std::get_if<RuntimeCaller::LaunchSession>(&caller->kind);
        ASSERT_NE(held, nullptr);
        EXPECT_EQ(held->project_id, alpha.id);
        break;
      }
    }
  }
}

TEST_P(RuntimeCallers, AStoredKeyThatCannotBeReadIsAnInternalError) {
  const db::ProjectRecord alpha = app("alpha");
  const Uuid profile = add_profile(alpha.id);
  const std::string broken =
      key(alpha, with_runtime(auth::EndpointPermission::access), auth::ApiKeyScopeSelected{{profile}});
  exec(sql::Statement::both("UPDATE api_keys SET scope_mode = 'all' WHERE id = $1"), last_key_id_);
  auto caller = authenticate(broken);
  ASSERT_FALSE(caller.has_value());
  EXPECT_EQ(caller.error().kind(), Kind::Internal) << caller.error().debug();
  EXPECT_EQ(caller.error().status(), 500u);
}

TEST_P(RuntimeCallers, ResolvesThePublishedRuntimeOfAnAppTheCallerReaches) {
  const db::ProjectRecord alpha = app("alpha", "owner-a");
  const db::ProjectRecord beta = app("beta", "owner-b");
  bind(alpha, std::string(kExtensionId), true, "release-a");
  bind(beta, std::string(kExtensionId), true, "release-b");
  std::map<std::string, db::ProjectRecord> apps = {{"alpha", alpha}, {"beta", beta}};
  for (const std::string slug : {"unbound", "disabled", "unreleased", "unconfigured", "switched-off"}) {
    apps[slug] = app(slug);
  }
  bind(apps["disabled"], std::string(kExtensionId), false, "r1");
  bind(apps["unreleased"], std::string(kExtensionId), true, std::nullopt);
  bind(apps["unconfigured"], "removed.runtime", true, "r1");
  bind(apps["switched-off"], std::string(kExtensionId), true, "r1");
  static constexpr sql::Statement switch_off{"UPDATE projects SET enabled = 0 WHERE id = $1",
                                             "UPDATE projects SET enabled = FALSE WHERE id = $1"};
  exec(switch_off, apps["switched-off"].id);

  const std::string admin(kAdminKey);
  const std::string runtime_key = key(alpha, with_runtime(auth::EndpointPermission::access));
  auth::ApiKeyPermissions everything_but_runtime{.chatCompletions = auth::EndpointPermission::access,
                                                 .embeddings = auth::EndpointPermission::access,
                                                 .speech = auth::EndpointPermission::access,
                                                 .transcriptions = auth::EndpointPermission::access,
                                                 .realtime = auth::EndpointPermission::access,
                                                 .runtime = auth::EndpointPermission::none,
                                                 .agents = auth::ResourcePermission::write,
                                                 .project = auth::ResourcePermission::write};
  const std::string no_runtime_key = key(alpha, everything_but_runtime);
  const std::string selected_key =
      key(alpha, with_runtime(auth::EndpointPermission::access), auth::ApiKeyScopeSelected{{add_profile(alpha.id)}});
  const std::string alpha_session = session(alpha, "+1 minute");

  struct Case {
    std::string name;
    std::string token;
    std::string slug;
    std::optional<Kind> refusal;  // none: resolved
  };
  const std::vector<Case> cases = {
      {"admin on alpha", admin, "alpha", std::nullopt},
      {"admin on beta", admin, "beta", std::nullopt},
      {"key on its App", runtime_key, "alpha", std::nullopt},
      {"key on another App", runtime_key, "beta", Kind::Forbidden},
      {"key on a slug no App has", runtime_key, "nowhere", Kind::NotFound},
      {"slug compared exactly", runtime_key, "Alpha", Kind::NotFound},
      {"key without runtime access", no_runtime_key, "alpha", Kind::EndpointAccessDenied},
      {"selected-profile key with runtime access", selected_key, "alpha", std::nullopt},
      {"session on its App", alpha_session, "alpha", std::nullopt},
      {"session on another App", alpha_session, "beta", Kind::Forbidden},
      {"no binding", admin, "unbound", Kind::RuntimeNotPublished},
      {"disabled binding", admin, "disabled", Kind::RuntimeNotPublished},
      {"binding without release", admin, "unreleased", Kind::RuntimeNotPublished},
      {"extension no longer configured", admin, "unconfigured", Kind::RuntimeExtensionUnavailable},
      {"disabled App", admin, "switched-off", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto resolved = resolve(c.token, c.slug);
    if (c.refusal) {
      ASSERT_FALSE(resolved.has_value());
      EXPECT_EQ(resolved.error().kind(), *c.refusal) << resolved.error().debug();
      continue;
    }
    ASSERT_TRUE(resolved.has_value()) << resolved.error().debug();
    const db::ProjectRecord& expected = apps.at(c.slug);
    EXPECT_EQ(resolved->project.id, expected.id);
    EXPECT_EQ(resolved->setting.project_id, expected.id);
    EXPECT_EQ(resolved->setting.extension_id, kExtensionId);
    EXPECT_TRUE(resolved->setting.enabled);
    EXPECT_TRUE(resolved->setting.active_release_ref.has_value());
    EXPECT_EQ(resolved->extension.id(), kExtensionId);
    EXPECT_EQ(resolved->extension.base_url(), "http://127.0.0.1:9/");
  }
  EXPECT_EQ(resolve(admin, "alpha")->setting.active_release_ref, std::optional<std::string>("release-a"));
  EXPECT_EQ(resolve(admin, "beta")->setting.active_release_ref, std::optional<std::string>("release-b"));
  EXPECT_FALSE(resolve(admin, "switched-off")->project.enabled);
}

WEXO_INSTANTIATE_DIALECTS(RuntimeCallers);

}  // namespace runtime_caller_test
}  // namespace wexo::server::runtime_extensions
