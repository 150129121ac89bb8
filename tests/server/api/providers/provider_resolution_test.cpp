// Resolving an App's provider connection for a caller, and the check that a profile names only
// connected providers; both dialects.
#include <gtest/gtest.h>

#include "common/json/reader.hpp"
#include "common/json/writer.hpp"
#include "server/api/providers/provider_resolution.hpp"
#include "server/auth/provider_secret.hpp"
#include "server/db/provider_connection_rows.hpp"
#include "tests/server/db/deployment_fixture.hpp"
#include "tests/support/json_text.hpp"

namespace wexo::server::api {
namespace provider_resolution_test {

using wexo::testing::json_text;

// Checks how a stored connection is resolved for an App and whether a profile's provider keys have
// connections. Rows go straight into the database, past the input checks, so values those checks
// would refuse can reach the resolver. A registry connection is returned from its row, whereas a
// custom one is combined with what a gateway of the App advertises for its source key. Three
// gateways advertise the same key "abc" under different types, so the resolved type tells which of
// them was used.
constexpr std::string_view kSecretKey = "provider-secret-key-for-tests";

class ProviderResolution : public wexo::testing::DeploymentFixture {
 protected:
  void SetUp() override {
    DeploymentFixture::SetUp();
    // A return from the base SetUp does not stop this one, so a skipped or failed base must be
    // checked before its database is used.
    if (IsSkipped() || HasFatalFailure()) return;
    app_ = add_project("app").id;
    // Makes gw-app the project's own gateway, the one used when a connection names none.
    exec(sql::Statement::both("UPDATE projects SET gateway_id = 'gw-app' WHERE id = $1"), app_);
    // Makes gw-1 one of the App's gateways through a deployment. Nothing ties gw-other to the App,
    // so a connection naming it is forbidden.
    assign(add_deployment(app_, "lab", from_unix_ms(1000)), "gw-1");
    add_session("gw-app", R"({"providers":[{"id":"abc","name":"App voice","type":"local-whisper"}]})");
    add_session("gw-1", R"({"providers":[{"id":"abc","name":"Lab voice","type":"openai-compatible"}]})");
    add_session("gw-other", R"({"providers":[{"id":"abc","type":"llama"}]})");
  }
  void add_session(const std::string& gateway_id, const std::string& metadata) {
    static constexpr sql::Statement q = sql::Statement::both(
        "INSERT INTO agent_gateway_sessions (id, gateway_id, session_id, status, agents, metadata, connected_at, "
        "last_seen_at) VALUES ($1, $2, $3, 'connected', $4, $5, $6, $6)");
    exec(q, Uuid::new_v4(), gateway_id, Uuid::new_v4(), Json::array(), json_text(metadata), from_unix_ms(1000));
  }
  // A custom connection always gets the source key "abc", the one all three gateways advertise,
  // and a registry connection uses its type as source key. The default token is padded, so that
  // each resolution also shows the trimming.
  void add_connection(std::string key, std::string kind, std::string type, std::string base_url, std::string config,
                      std::string secrets = R"({"token":"  secret-token  "})") {
    db::NewProviderConnection connection{.provider_key = std::move(key),
                                         .source_kind = kind,
                                         .source_key = kind == "custom" ? "abc" : type,
                                         .name = "Provider",
                                         .provider_type = type,
                                         .base_url = std::move(base_url),
                                         .config = json_text(config),
                                         .encrypted_secret_json =
                                             auth::encrypt_provider_secret(secrets, kSecretKey).value(),
                                         .secret_keys = {"token"},
                                         .display_secret = std::nullopt,
                                         .status = "configured"};
    auto stored = run(db().upsert_provider_connection("app", std::move(connection)));
    ASSERT_TRUE(stored.has_value()) << stored.error().debug();
  }
  Result<ResolvedProviderConnection, ApiError> resolve(std::string key) {
    return run(resolve_provider_connection(db(), std::string(kSecretKey), "app", std::move(key)));
  }
  Uuid app_;
};

TEST_P(ProviderResolution, RegistryConnectionsComeBackAsStored) {
  // For a registry connection gatewayId is ordinary configuration: it comes back untouched, and no
  // "source" member is added as it is for custom ones.
  add_connection("speech", "registry", "elevenlabs", "", R"({"gatewayId":"gw-1","voice":"v"})");
  auto resolved = resolve("speech");
  ASSERT_TRUE(resolved.has_value()) << resolved.error().debug();
  EXPECT_EQ(resolved->provider_type, "elevenlabs");
  EXPECT_EQ(resolved->base_url, "");
  EXPECT_EQ(resolved->token, "secret-token");
  EXPECT_EQ(json::write_json(resolved->config), R"({"gatewayId":"gw-1","voice":"v"})");
  // Connection keys are matched exactly, with neither case folding nor trimming.
  for (const char* other : {"Speech", " speech", "missing"}) {
    EXPECT_EQ(resolve(other).error().kind(), ApiError::Kind::NotFound) << other;
  }
}

TEST_P(ProviderResolution, CustomConnectionsFollowWhatTheirGatewayAdvertises) {
  // An empty type marks a case that must fail with the given error; the two expected values are
  // then unused.
  struct Case {
    const char* key;
    std::string config;
    std::string base_url;
    const char* type;  // empty: the error below
    std::string expected_config;
    std::string expected_base_url;
    ApiError::Kind error = ApiError::Kind::Internal;
  };
  // A gatewayId is trimmed for the lookup only, so " gw-1 " finds gw-1 and keeps its spaces in the
  // configuration. Blank, numeric and absent ids fall back to gw-app, whose type is local-whisper.
  // Advertised members fill gaps and never overwrite: the 7 and "mine" stay. A blank base URL
  // becomes empty, but one with content keeps even its outer spaces.
  const Case cases[] = {
      {"spaced-id", R"({"gatewayId":" gw-1 ","model":"m"})", "", "openai-compatible",
       R"({"gatewayId":" gw-1 ","model":"m","source":"agent-gateway"})", ""},
      {"blank-id", R"({"gatewayId":"  "})", "  ", "local-whisper", R"({"gatewayId":"  ","source":"agent-gateway"})",
       ""},
      {"numeric-id", R"({"gatewayId":7})", " http://kept ", "local-whisper",
       R"({"gatewayId":7,"source":"agent-gateway"})", " http://kept "},
      {"no-id", R"({"source":"mine"})", "", "local-whisper", R"({"gatewayId":"gw-app","source":"mine"})", ""},
      {"foreign-id", R"({"gatewayId":"gw-other"})", "", "", "", "", ApiError::Kind::Forbidden},
      {"not-object", R"([1])", "", "", "", "", ApiError::Kind::Invalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    // The row's own type is a value no gateway advertises, so getting it back would show that the
    // advertisement was not consulted.
    add_connection(c.key, "custom", "stored-type", c.base_url, c.config);
    auto resolved = resolve(c.key);
    if (*c.type == '\0') {
      ASSERT_FALSE(resolved.has_value());
      EXPECT_EQ(resolved.error().kind(), c.error) << resolved.error().debug();
      continue;
    }
    ASSERT_TRUE(resolved.has_value()) << resolved.error().debug();
    EXPECT_EQ(resolved->provider_type, c.type);
    EXPECT_EQ(resolved->base_url, c.expected_base_url);
    EXPECT_EQ(resolved->token, "secret-token");
    EXPECT_EQ(json::write_json(resolved->config), c.expected_config);
  }
}

TEST_P(ProviderResolution, TokensAreCheckedOnResolution) {
  // A missing, null or blank token resolves to no token and is not an error, so callers must
  // handle an empty optional.
  const std::pair<std::string, std::optional<std::string>> accepted[] = {
      {R"({})", std::nullopt}, {R"({"token":null})", std::nullopt}, {R"({"token":"   "})", std::nullopt}};
  int index = 0;
  for (const auto& [secrets, token] : accepted) {
    // A separate key for each case keeps one upsert from replacing the connection of the case
    // before.
    const std::string key = "key-" + std::to_string(index++);
    add_connection(key, "registry", "openai-compatible", "https://x", "{}", secrets);
    auto resolved = resolve(key);
    ASSERT_TRUE(resolved.has_value()) << resolved.error().debug();
    EXPECT_EQ(resolved->token, token);
  }
  // One byte over the limit of 4096. The row was written without input checks, so this refusal
  // comes from the resolver's own check.
  add_connection("long", "registry", "openai-compatible", "https://x", "{}",
                 R"({"token":")" + std::string(4097, 't') + R"("})");
  EXPECT_EQ(resolve("long").error().display(), "invalid token");
}

TEST_P(ProviderResolution, ProfilesMayNameOnlyConnectedProviders) {
  add_connection("speech", "registry", "elevenlabs", "", "{}");
  const auto capability = [](std::string key) {
    db::ProfileCapabilityDraft draft;
    draft.kind = "speech";
    draft.provider_key = std::move(key);
    return draft;
  };
  const auto check = [&](std::vector<db::ProfileCapabilityDraft> capabilities, std::string source) {
    return run(ensure_capability_providers_assigned(db(), app_, capabilities, json_text(source)));
  };
  EXPECT_TRUE(check({}, "{}").has_value());
  // A key named twice is accepted. The source's providerKey is trimmed before the comparison, and
  // a blank one, as in the next line, counts as none.
  EXPECT_TRUE(check({capability("speech"), capability("speech")}, R"({"providerKey":" speech "})").has_value());
  EXPECT_TRUE(check({}, R"({"providerKey":"  "})").has_value());

  // Capability keys are compared as they stand, so " speech" is refused although " speech " passed
  // as the source's key above. In the second case the capability is fine and the source's key
  // causes the refusal.
  const std::pair<std::vector<db::ProfileCapabilityDraft>, std::string> missing[] = {
      {{capability(" speech")}, "{}"},
      {{capability("speech")}, R"({"providerKey":"voice"})"},
  };
  // The double space is intended: the message quotes the key with its leading space.
  const char* messages[] = {"provider  speech is not assigned to this project",
                            "provider voice is not assigned to this project"};
  for (std::size_t i = 0; i < std::size(missing); ++i) {
    auto refused = check(missing[i].first, missing[i].second);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), ApiError::Kind::Conflict);
    EXPECT_EQ(refused.error().display(), messages[i]);
  }
  // Another App's connection does not count.
  const Uuid other = add_project("other").id;
  // The same capability passed for the first App above, so only the project differs here.
  EXPECT_FALSE(
      run(ensure_capability_providers_assigned(db(), other, {capability("speech")}, Json::object())).has_value());
}

// The TEST_P bodies above run only through this instantiation.
WEXO_INSTANTIATE_DIALECTS(ProviderResolution);

}  // namespace provider_resolution_test
}  // namespace wexo::server::api
