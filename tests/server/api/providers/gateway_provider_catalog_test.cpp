// Providers advertised by connected Agent Gateways, and the provider sources built on them.
#include <gtest/gtest.h>

#include "common/json/reader.hpp"
#include "common/json/writer.hpp"
#include "server/api/providers/gateway_provider_catalog.hpp"
#include "server/api/providers/provider_source.hpp"
#include "server/auth/provider_secret.hpp"
#include "tests/server/db/database_fixture.hpp"
#include "tests/support/json_text.hpp"

namespace wexo::server::api {
namespace gateway_provider_catalog_test {

using wexo::testing::json_text;

// Checks how advertisements in gateway session rows become catalog entries, how stored secrets
// open, and how a source kind and key resolve to a provider. The merge tests build rows in memory
// with this helper and pass them as a vector, so the vector's order is the order the merge works
// from. The last test takes the longer path: it inserts session rows by SQL and lets the resolver
// read them back. Metadata and agents are separate JSON texts because a provider can be advertised
// in either.
db::GatewaySessionRow session(std::string gateway, std::string status, std::string metadata, std::string agents,
                              std::int64_t connected_ms, std::int64_t seen_ms) {
  db::GatewaySessionRow row;
  row.id = Uuid::new_v4();
  row.gateway_id = std::move(gateway);
  row.session_id = Uuid::new_v4();
  row.status = std::move(status);
  row.metadata = json_text(metadata);
  row.agents = json_text(agents);
  row.connected_at = from_unix_ms(connected_ms);
  row.last_seen_at = from_unix_ms(seen_ms);
  return row;
}

TEST(GatewayProviderCatalog, TheProviderIdIsFixedByTheKey) {
  // The literal pins the derivation itself. The two comparisons below would still pass if ids were
  // derived in some other stable way, but ids already handed out would then no longer match.
  EXPECT_EQ(gateway_provider_id("abc").to_string(), "277e7ff6-d232-b976-3f4a-66e8d05d210d");
  EXPECT_EQ(gateway_provider_id("abc"), gateway_provider_id("abc"));
  EXPECT_NE(gateway_provider_id("abd"), gateway_provider_id("abc"));
}

TEST(GatewayProviderCatalog, AdvertisementsOfOneKeyMergeIntoOneEntry) {
  // Newest first, as the sessions are read.
  const std::vector<db::GatewaySessionRow> sessions{
      session("gw-new", "connected",
              R"({"providers":[{"id":"abc","name":"Speech","type":"openai-compatible",
                  "capabilities":[" chat","tool","chat",7,""]}]})",
              "[]", 5000, 9000),
      session("gw-gone", "disconnected", R"({"providers":[{"id":"zzz-gone"}]})", "[]", 4000, 4000),
      session("gw-old", "connected", R"({"providers":[{"key":"abc","type":"openclaw","capabilities":["embedding"]}]})",
              R"([{"metadata":{"providerKey":"agent-p","providerName":"From Agent","localProviderType":" whisper "}},
                  {"metadata":{"providerKey":""}}, {"id":"no-metadata"}])",
              1000, 7000),
  };
  const auto entries = gateway_provider_entries_of(sessions, std::nullopt);
  ASSERT_EQ(entries.size(), 2u);  // the disconnected session adds nothing; the blank agent key is skipped
  const CatalogProviderEntry& abc = entries[0];
  EXPECT_EQ(abc.provider_key, "abc");
  EXPECT_EQ(abc.id, gateway_provider_id("abc"));
  EXPECT_EQ(abc.name, "Speech");
  // The merge takes members from different sessions. The type is gw-old's, which replaces the
  // openai-compatible of gw-new, while the name stays "Speech" because gw-old advertises none.
  EXPECT_EQ(abc.provider_type, "openclaw");
  // The times are not a minimum and a maximum over the sessions. created_at is gw-new's connect
  // time, 5000, although gw-old connected at 1000; updated_at is gw-old's last-seen time, 7000,
  // although gw-new was seen at 9000.
  EXPECT_EQ(abc.created_at, from_unix_ms(5000));
  EXPECT_EQ(abc.updated_at, from_unix_ms(7000));
  EXPECT_EQ(abc.last_checked_at, from_unix_ms(7000));
  EXPECT_EQ(abc.status, "online");
  // Capabilities are the union over both sessions, trimmed, without duplicates and sorted: "
  // chat", "tool", "chat" and "embedding" give three names, and the number 7 and the empty string
  // are dropped. The gatewayId stays that of the first session, gw-new.
  EXPECT_EQ(json::write_json(abc.config),
            R"({"capabilities":["chat","embedding","tool"],"gatewayId":"gw-new","source":"agent-gateway"})");
  // This entry comes from an agent's metadata instead of the providers list. It names no type, so
  // it gets wexo-runtime; its localProviderType is trimmed into the configuration, and with no
  // capabilities advertised that member is left out altogether.
  const CatalogProviderEntry& agent = entries[1];
  EXPECT_EQ(agent.provider_key, "agent-p");
  EXPECT_EQ(agent.name, "From Agent");
  EXPECT_EQ(agent.provider_type, "wexo-runtime");
  EXPECT_EQ(json::write_json(agent.config),
            R"({"gatewayId":"gw-old","localProviderType":"whisper","source":"agent-gateway"})");

  // With a gateway given, the other sessions contribute nothing to the merge. Only gw-old's
  // nameless advertisement of abc remains, so the name falls back to the key and gw-new's
  // capabilities are gone.
  const auto of_old = gateway_provider_entries_of(sessions, std::string("gw-old"));
  ASSERT_EQ(of_old.size(), 2u);
  EXPECT_EQ(of_old[0].name, "abc");
  EXPECT_EQ(json::write_json(of_old[0].config["capabilities"]), R"(["embedding"])");
}

TEST(GatewayProviderCatalog, ARefusedAdvertisementIsSkippedAndTheRestKept) {
  // One fault per element: a blank id falls back to "key" and is kept, while a missing key, a
  // slash in the key, a space in the type and a name of 129 bytes each drop their own element
  // only. Among the agents, "ab" is too short for a key.
  const std::vector<db::GatewaySessionRow> sessions{session(
      "gw-1", "connected",
      R"({"providers":[{"id":" ","key":"from-key"},{"name":"no key"},{"id":"bad/key"},{"id":"bad-type","type":"a b"},
          {"id":"long-name","name":")" +
          std::string(129, 'n') + R"("}]})",
      R"([{"metadata":{"providerKey":"ab"}},{"metadata":{"providerKey":"good-agent"}}])", 1000, 1000)};
  const auto entries = gateway_provider_entries_of(sessions, std::nullopt);
  std::vector<std::string> keys;
  for (const auto& entry : entries) keys.push_back(entry.provider_key);
  EXPECT_EQ(keys, (std::vector<std::string>{"from-key", "good-agent"}));
}

TEST(ProviderSecrets, StoredSecretsMustOpenToAnObject) {
  constexpr std::string_view key = "provider-secret-key-for-tests";
  // Encrypts under the same key that later opens the row, so the refusals in the table below come
  // from the plaintext and not from decryption.
  const auto row_of = [&](std::string_view plaintext) {
    db::ProviderConnectionSecretRow row;
    row.encrypted_secret_json = auth::encrypt_provider_secret(plaintext, key).value();
    return row;
  };
  EXPECT_EQ(json::write_json(decrypt_provider_secrets(key, row_of(R"({"token":"t"})")).value()), R"({"token":"t"})");
  // Valid JSON of the wrong shape and text that does not parse get different messages, so a caller
  // can tell them apart.
  const std::pair<std::string, std::string> refused[] = {
      {"[]", "secrets must be an object"},
      {"not json", "provider secrets are invalid"},
  };
  for (const auto& [plaintext, message] : refused) {
    auto opened = decrypt_provider_secrets(key, row_of(plaintext));
    ASSERT_FALSE(opened.has_value()) << plaintext;
    EXPECT_EQ(opened.error().display(), message);
  }
  // This row fails one step earlier, when it is decrypted, and so has a third message.
  db::ProviderConnectionSecretRow tampered;
  tampered.encrypted_secret_json = "AAAA";
  EXPECT_EQ(decrypt_provider_secrets(key, tampered).error().display(), "provider secret is invalid");
}

class ProviderSources : public wexo::testing::DatabaseFixture {
 protected:
  // Parameter $6 fills both time columns, so a session counts as last seen at the moment it
  // connected, 1000 ms. The status is fixed to connected, since sessions in another state
  // advertise nothing.
  void add_session(const std::string& gateway_id, const std::string& metadata) {
    static constexpr sql::Statement q = sql::Statement::both(
        "INSERT INTO agent_gateway_sessions (id, gateway_id, session_id, status, agents, metadata, connected_at, "
        "last_seen_at) VALUES ($1, $2, $3, 'connected', $4, $5, $6, $6)");
    exec(q, Uuid::new_v4(), gateway_id, Uuid::new_v4(), Json::array(), json_text(metadata), from_unix_ms(1000));
  }
  Result<ResolvedProviderSource, ApiError> resolve(std::string kind, std::string key,
                                                   std::optional<std::string> gateway = std::nullopt) {
    return run(resolve_provider_source(db(), std::move(kind), std::move(key), std::move(gateway)));
  }
};

TEST_P(ProviderSources, RegistryAndCustomSourcesResolve) {
  add_session("gw-1", R"({"providers":[{"id":"abc","name":"Lab voice","type":"local-whisper"}]})");

  // The kind is trimmed before it is compared. A registry source needs no session: its name and
  // type come from the registry, and its address and configuration are empty.
  auto registry = resolve(" registry ", "elevenlabs");
  ASSERT_TRUE(registry.has_value()) << registry.error().debug();
  EXPECT_EQ(registry->source_kind, "registry");
  EXPECT_EQ(registry->name, "ElevenLabs");
  EXPECT_EQ(registry->provider_type, "elevenlabs");
  EXPECT_EQ(registry->base_url, "");
  EXPECT_EQ(json::write_json(registry->config), "{}");

  auto custom = resolve("custom", " abc", std::string("gw-1"));
  ASSERT_TRUE(custom.has_value()) << custom.error().debug();
  EXPECT_EQ(custom->source_key, "abc");
  EXPECT_EQ(custom->name, "Lab voice");
  EXPECT_EQ(custom->provider_type, "local-whisper");
  EXPECT_EQ(custom->config["gatewayId"], "gw-1");
  // The finder compares exactly; the resolver trims first.
  EXPECT_EQ(run(find_gateway_provider(db(), " abc", std::nullopt)).error().kind(), ApiError::Kind::NotFound);

  // The order of the checks shows here. "db" fails on length before it is compared with the known
  // kinds, "Registry" fails because the comparison is case-sensitive, and "a/b" fails on its
  // characters before any lookup. The gw-2 row is not found although gw-1 advertises the same key.
  const std::tuple<std::string, std::string, std::optional<std::string>, ApiError::Kind, std::string> refused[] = {
      {"registry", "whisper", std::nullopt, ApiError::Kind::NotFound, "resource not found"},
      {"custom", "abc", "gw-2", ApiError::Kind::NotFound, "resource not found"},
      {"gateway", "abc", std::nullopt, ApiError::Kind::Invalid, "provider source kind must be registry or custom"},
      {"Registry", "elevenlabs", std::nullopt, ApiError::Kind::Invalid,
       "provider source kind must be registry or custom"},
      {"db", "abc", std::nullopt, ApiError::Kind::Invalid, "invalid provider source kind length"},
      {"registry", "a/b", std::nullopt, ApiError::Kind::Invalid, "invalid provider source key characters"},
  };
  for (const auto& [kind, key, gateway, error_kind, message] : refused) {
    SCOPED_TRACE(kind + " " + key);
    auto error = resolve(kind, key, gateway);
    ASSERT_FALSE(error.has_value());
    EXPECT_EQ(error.error().kind(), error_kind);
    EXPECT_EQ(error.error().display(), message);
  }
}

WEXO_INSTANTIATE_DIALECTS(ProviderSources);

}  // namespace gateway_provider_catalog_test
}  // namespace wexo::server::api
