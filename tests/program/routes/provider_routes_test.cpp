// The provider connection routes of the built program, on SQLite and on PostgreSQL: the adapter
// catalog, listing and removal, create, import and update, and the test with its probes against
// the mock OpenAI-compatible server and the OpenClaw stand-in.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/json/writer.hpp"
#include "runtime/manifest/release.hpp"
#include "server/db/release_rows.hpp"
#include "tests/program/support/provider_program.hpp"

namespace wexo::cli {
namespace provider_routes_test {

using server::auth::DeploymentOperation;
using wexo::testing::MockReply;
using wexo::testing::MockRoute;
using wexo::testing::OpenClawRoute;

using ProviderRoutes = wexo::testing::ProviderProgramTest;

std::vector<std::string> keys_of(const Json& providers) {
  std::vector<std::string> out;
  for (const Json& provider : providers) out.push_back(provider["providerKey"].get<std::string>());
  return out;
}

TEST_P(ProviderRoutes, TheAdapterCatalog) {
  const Answer adapters = call("GET", "/v1/provider-adapters");
  ASSERT_EQ(adapters.status, 200) << adapters.body;
  EXPECT_EQ(adapters.body.rfind(
                R"({"providerAdapters":[{"id":"openclaw","category":"local","name":"OpenClaw",)"
                R"("description":"Discover and manage agents through an OpenClaw Gateway.",)"
                R"("capabilities":["chat","tool"],"executionModes":["gateway"],"supportsDiscovery":true,)"
                R"("fields":[{"key":"baseUrl","label":"Gateway URL","kind":"url","required":true,"secret":false},)",
                0),
            0u)
      << adapters.body;
  std::vector<std::string> ids;
  std::vector<std::string> discovering;
  std::vector<std::string> required_tokens;
  for (const Json& adapter : adapters.json["providerAdapters"]) {
    ids.push_back(adapter["id"].get<std::string>());
    if (adapter["supportsDiscovery"].get<bool>()) discovering.push_back(ids.back());
    for (const Json& field : adapter["fields"]) {
      if (field["key"] == "token" && field["required"].get<bool>()) required_tokens.push_back(ids.back());
    }
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"openclaw", "local-whisper", "elevenlabs", "openai-compatible"}));
  EXPECT_EQ(discovering, std::vector<std::string>{"openclaw"});
  EXPECT_EQ(required_tokens, std::vector<std::string>{"elevenlabs"});

  EXPECT_EQ(
      call("GET", "/v1/provider-adapters", std::nullopt, credential("ops", {DeploymentOperation::deployment_write}))
          .body,
      adapters.body);
  EXPECT_EQ(
      call("GET", "/v1/provider-adapters", std::nullopt, credential("ops", {DeploymentOperation::project_read})).status,
      403);
  EXPECT_EQ(call("GET", "/v1/provider-adapters", std::nullopt, std::nullopt).status, 401);
  const Answer app_adapters = call("GET", "/v1/apps/demo/provider-adapters", std::nullopt,
                                   credential("owner-1", {DeploymentOperation::project_read}));
  EXPECT_EQ(app_adapters.body, adapters.body);
  EXPECT_EQ(call("GET", "/v1/apps/nowhere/provider-adapters").status, 404);
  EXPECT_EQ(call("GET", "/v1/apps/nowhere/provider-adapters", std::nullopt, std::nullopt).status, 401);

  // The catalog: the admin key alone; no gateway, no custom provider.
  EXPECT_EQ(call("GET", "/v1/provider-catalog", std::nullopt, credential("ops", {DeploymentOperation::deployment_read}))
                .status,
            403);
  const Answer empty = call("GET", "/v1/provider-catalog");
  ASSERT_EQ(empty.status, 200) << empty.body;
  EXPECT_EQ(empty.body, R"({"custom":[],"registry":)" + adapters.body.substr(20));

  add_session("gw-demo", R"([{"id":"lms","type":"openai-compatible","name":"LM Studio"}])");
  add_session("gw-other", R"([{"id":"far","type":"openai-compatible"}])");
  const Answer all = call("GET", "/v1/provider-catalog");
  EXPECT_EQ(keys_of(all.json["custom"]), (std::vector<std::string>{"far", "lms"}));
  const Answer own = call("GET", "/v1/apps/demo/provider-catalog", std::nullopt,
                          credential("owner-1", {DeploymentOperation::project_read}));
  ASSERT_EQ(own.status, 200) << own.body;
  ASSERT_EQ(keys_of(own.json["custom"]), std::vector<std::string>{"lms"});
  EXPECT_EQ(own.json["custom"][0]["name"], "LM Studio");
  EXPECT_EQ(own.json["registry"].size(), 4u);
}

TEST_P(ProviderRoutes, CreatingFromTheRegistryAllocatesKeys) {
  const std::string source =
      R"("source":{"kind":"registry","key":"openai-compatible"},"baseUrl":")" + mock_.base_url() + "/v1\"";
  const Answer first = create("{" + source + "}");
  ASSERT_EQ(first.status, 201) << first.body;
  EXPECT_EQ(first.body.rfind(R"({"addedAgents":0,"message":null,"models":["mock-model"],"provider":{)", 0), 0u)
      << first.body;
  EXPECT_EQ(first.json["provider"]["providerKey"], "openai-compatible");
  EXPECT_EQ(first.json["provider"]["name"], "OpenAI-compatible");
  EXPECT_EQ(first.json["provider"]["status"], "online");
  const Answer second = create("{" + source + R"(,"name":"  "})");
  ASSERT_EQ(second.status, 201) << second.body;
  EXPECT_EQ(second.json["provider"]["providerKey"], "openai-compatible-2");
  EXPECT_EQ(second.json["provider"]["name"], "openai-compatible-2");
  const Answer third =
      create("{" + source + R"(,"name":" Third "})", credential("owner-1", {DeploymentOperation::project_write}));
  ASSERT_EQ(third.status, 201) << third.body;
  EXPECT_EQ(third.json["provider"]["providerKey"], "openai-compatible-3");
  EXPECT_EQ(third.json["provider"]["name"], "Third");
  EXPECT_EQ(mock_.requests_to(MockRoute::models).size(), 3u) << "every save is tested";

  // Custom sources: the admin key alone, and once per App.
  add_session("gw-demo", R"([{"id":"lms","type":"openai-compatible"}])");
  for (const char* kind : {"custom", " custom "}) {
    const Answer refused = create(std::string(R"({"source":{"kind":")") + kind + R"(","key":"lms"}})",
                                  credential("owner-1", {DeploymentOperation::project_write}));
    EXPECT_EQ(refused.status, 403) << kind << ": " << refused.body;
  }
  const Answer custom = create(R"({"source":{"kind":"custom","key":"lms"}})");
  ASSERT_EQ(custom.status, 201) << custom.body;
  EXPECT_EQ(custom.json["provider"]["sourceKind"], "custom");
  EXPECT_EQ(custom.json["provider"]["status"], "online");
  EXPECT_EQ(custom.json["provider"]["config"]["gatewayId"], "gw-demo");
  const Answer again = create(R"({"source":{"kind":"custom","key":"lms"}})");
  EXPECT_EQ(again.status, 409) << again.body;
  EXPECT_EQ(again.message(), "this provider is already available in the project");
  EXPECT_EQ(create(R"({"source":{"kind":"custom","key":"far"}})").status, 404) << "not advertised by the App's gateway";
}

TEST_P(ProviderRoutes, ImportReplacesInPlace) {
  const std::string url = mock_.base_url() + "/v1";
  const Answer first = call("POST", providers_path() + "/import",
                            R"({"providerKey":" mine ","name":"Mine","providerType":"openai-compatible","baseUrl":")" +
                                url + R"(","secrets":{"token":"sk-first-0123456789"}})");
  ASSERT_EQ(first.status, 201) << first.body;
  EXPECT_EQ(first.json["provider"]["providerKey"], "mine");
  EXPECT_EQ(first.json["provider"]["displaySecret"], "****6789");
  const Answer second = call(
      "POST", providers_path() + "/import",
      R"({"providerKey":"mine","name":"Mine again","providerType":"openai-compatible","baseUrl":")" + url + R"("})");
  ASSERT_EQ(second.status, 201) << second.body;
  EXPECT_EQ(second.json["provider"]["id"], first.json["provider"]["id"]);
  EXPECT_EQ(second.json["provider"]["name"], "Mine again");
  EXPECT_TRUE(second.json["provider"]["displaySecret"].is_null());
  const Answer blank = call("POST", providers_path() + "/import",
                            R"({"providerKey":"blank","name":"  ","providerType":"no-such-type","baseUrl":""})");
  EXPECT_EQ(blank.status, 400) << blank.body;
  EXPECT_EQ(blank.message(), "invalid provider name");
  EXPECT_EQ(call("POST", providers_path() + "/import",
                 R"({"providerKey":"blank","name":"x","providerType":"no-such-type","baseUrl":""})")
                .status,
            404);
}

TEST_P(ProviderRoutes, UpdatesKeepWhatTheyDoNotName) {
  const std::string url = mock_.base_url() + "/v1";
  const Answer made =
      call("POST", providers_path() + "/import",
           R"({"providerKey":"main","name":"Main","providerType":"openai-compatible","baseUrl":")" + url +
               R"(","config":{"model":"m1"},"secrets":{"token":"sk-secret-0123456789","org":"o-1"}})");
  ASSERT_EQ(made.status, 201) << made.body;
  const Answer kept = update("main", "{}");
  ASSERT_EQ(kept.status, 200) << kept.body;
  EXPECT_EQ(kept.body.rfind(R"({"addedAgents":0,"message":null,"models":["mock-model"],"provider":{)", 0), 0u)
      << kept.body;
  EXPECT_TRUE(kept.json.contains("runtimeSync") && kept.json["runtimeSync"].is_null()) << kept.body;
  const Json& provider = kept.json["provider"];
  EXPECT_EQ(provider["name"], "Main");
  EXPECT_EQ(provider["baseUrl"], url);
  EXPECT_EQ(json::write_json(provider["config"]), R"({"model":"m1"})");
  EXPECT_EQ(json::write_json(provider["secretKeys"]), R"(["org","token"])");
  EXPECT_EQ(provider["status"], "online");
  ASSERT_EQ(mock_.requests_to(MockRoute::models).size(), 2u);
  EXPECT_EQ(mock_.requests_to(MockRoute::models)[1].headers.get("authorization"), "Bearer sk-secret-0123456789")
      << "the kept token is still the one sent";

  EXPECT_EQ(json::write_json(update("%20main%20", R"({"secrets":{}})").json["provider"]["secretKeys"]),
            R"(["org","token"])");
  const Answer dropped = update("main", R"({"secrets":{"token":null},"name":" Renamed "})");
  ASSERT_EQ(dropped.status, 200) << dropped.body;
  EXPECT_EQ(json::write_json(dropped.json["provider"]["secretKeys"]), R"(["org"])");
  EXPECT_EQ(dropped.json["provider"]["name"], "Renamed");
  EXPECT_FALSE(mock_.requests_to(MockRoute::models).back().headers.contains("authorization"));

  const Answer blank_url = update("main", R"({"baseUrl":"  "})");
  EXPECT_EQ(blank_url.status, 400) << blank_url.body;
  EXPECT_EQ(blank_url.message(), "invalid provider base URL");
  store("demo", "whisper", "registry", "local-whisper", "http://127.0.0.1:9/", R"({"model":"ggml.bin"})");
  const Answer cleared = update("whisper", R"({"baseUrl":"  "})");
  ASSERT_EQ(cleared.status, 200) << cleared.body;
  EXPECT_EQ(cleared.json["provider"]["baseUrl"], "");
  const Answer short_key = update("ab", "{}");
  EXPECT_EQ(short_key.status, 400);
  EXPECT_EQ(short_key.message(), "invalid provider key length");
  EXPECT_EQ(update("nothing", "{}").status, 404);
  EXPECT_EQ(update("main", R"({"config":[1]})").message(), "provider config must be an object");
}

TEST_P(ProviderRoutes, ARenamedGatewayConnectionKeepsItsConfiguration) {
  add_session("gw-demo", R"([{"id":"claw","type":"openclaw","name":"Claw"}])");
  store("demo", "claw", "custom", "openclaw", "", R"({"gatewayId":"gw-demo","runtimeProviderKey":"claw-runtime"})");
  const Answer renamed =
      update("claw", R"({"name":"New name","config":{"gatewayId":"elsewhere"},"baseUrl":"http://x"})");
  ASSERT_EQ(renamed.status, 200) << renamed.body;
  EXPECT_EQ(renamed.json["provider"]["name"], "New name");
  EXPECT_TRUE(renamed.json["runtimeSync"].is_null());
  const auto row = stored("claw");
  EXPECT_EQ(json::write_json(row.config), R"({"gatewayId":"gw-demo","runtimeProviderKey":"claw-runtime"})");
  EXPECT_EQ(row.base_url, "");
  EXPECT_EQ(row.name, "New name");
}

TEST_P(ProviderRoutes, ARuntimeProviderUpdatePublishesTheRelease) {
  const Uuid primary = deployment(demo_.id, "development").id;
  runtime::RuntimeManifest manifest;
  manifest.schema_version = 1;
  manifest.project_id = "demo";
  manifest.providers.push_back({"local-llm", "wexo-runtime", {"chat"}, Json(nullptr), {}});
  manifest.agents.push_back({"helper", "Helper", "local-llm", {"chat"}, Json::object()});
  manifest.endpoints.push_back({"e", "helper", "chat", 30000});
  runtime::RuntimeRelease release = runtime::RuntimeRelease::create(1, manifest).value();
  auto inserted = io_.run(db_->insert_runtime_release(Uuid::new_v4(), demo_.id, 1, release.content_hash,
                                                      json::to_value(release.manifest), std::nullopt));
  ASSERT_TRUE(inserted.has_value()) << inserted.error().debug();
  set_active_version(primary, 1);
  add_session("gw-demo", R"([{"id":"local-llm","type":"wexo-runtime"}])");
  store("demo", "local-llm", "custom", "wexo-runtime", "");

  const Answer synced = update("local-llm", R"({"config":{"settings":{"contextSize":4096}}})");
  ASSERT_EQ(synced.status, 200) << synced.body;
  ASSERT_TRUE(synced.json["runtimeSync"].is_object()) << synced.body;
  EXPECT_EQ(synced.json["runtimeSync"]["runtimeRelease"]["version"], 2);
  EXPECT_EQ(synced.json["runtimeSync"]["deployment"]["activeReleaseVersion"], 2);
  EXPECT_EQ(json::write_json(stored("local-llm").config), R"({"settings":{"contextSize":4096}})");
  EXPECT_EQ(active_version(primary), 2);
}

TEST_P(ProviderRoutes, TheHttpProbe) {
  const std::string url = mock_.base_url() + "/v1";
  store("demo", "main", "registry", "openai-compatible", url + "///", "{}", R"({"token":"sk-probe"})");
  const Answer online = test_provider("main");
  ASSERT_EQ(online.status, 200) << online.body;
  EXPECT_EQ(online.json["provider"]["status"], "online");
  EXPECT_TRUE(online.json["message"].is_null());
  ASSERT_EQ(mock_.requests_to(MockRoute::models).size(), 1u);
  EXPECT_EQ(mock_.requests_to(MockRoute::models)[0].path, "/v1/models");
  EXPECT_EQ(mock_.requests_to(MockRoute::models)[0].headers.get("authorization"), "Bearer sk-probe");
  EXPECT_TRUE(stored("main").last_checked_at.has_value());
  EXPECT_EQ(json::write_json(online.json["models"]), R"(["mock-model"])");

  // The listed ids, in the provider's order; entries that are no model id are left out.
  mock_.script(MockRoute::models,
               MockReply{.status = 200,
                         .body = R"({"data":[{"id":" large "},{"id":7},"small",{"id":""},{"id":"a\u0001b"},)"
                                 R"({"name":"x"},{"id":"small"}]})"});
  EXPECT_EQ(json::write_json(test_provider("main").json["models"]), R"(["large","small"])");
  mock_.script(MockRoute::models, MockReply{.status = 200, .body = "not json"});
  const Answer unlisted = test_provider("main");
  EXPECT_EQ(unlisted.json["provider"]["status"], "online");
  EXPECT_EQ(json::write_json(unlisted.json["models"]), "[]");

  mock_.script(MockRoute::models, MockReply{.status = 401, .body = R"({"error":{"message":" bad key "}})"});
  const Answer refused = test_provider("main");
  EXPECT_EQ(refused.json["provider"]["status"], "offline");
  EXPECT_EQ(refused.json["message"], "provider probe failed: bad key");
  EXPECT_EQ(json::write_json(refused.json["models"]), "[]");
  // A refusal carries the status the provider answered with, even when its message hides it: a 404
  // tells the Console to ask whether the base URL ends in /v1. An answer that was no refusal has none.
  EXPECT_EQ(refused.json["httpStatus"], 401) << refused.body;
  EXPECT_FALSE(online.json.contains("httpStatus")) << online.body;
  mock_.script(MockRoute::models, MockReply{.status = 404, .body = R"({"error":{"message":"Unknown request URL"}})"});
  const Answer missing = test_provider("main");
  EXPECT_EQ(missing.json["message"], "provider probe failed: Unknown request URL");
  EXPECT_EQ(missing.json["httpStatus"], 404) << missing.body;
  mock_.script(MockRoute::models,
               MockReply{.status = 503, .body = "down for maintenance", .without_content_type = true});
  EXPECT_EQ(test_provider("main").json["message"], "provider probe failed: HTTP 503");
  EXPECT_EQ(stored("main").status, "offline");

  store("demo", "voice", "registry", "elevenlabs", url);
  const Answer voice = test_provider("voice");
  EXPECT_EQ(voice.json["provider"]["status"], "online") << voice.body;
  const auto last = mock_.requests_to(MockRoute::models).back();
  EXPECT_EQ(last.headers.get("xi-api-key"), "");
  EXPECT_FALSE(last.headers.contains("authorization"));

  const Answer unknown = test_provider("no-such-key");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(call("POST", providers_path() + "/main/test", std::nullopt,
                 credential("owner-1", {DeploymentOperation::project_read}))
                .status,
            403);
}

TEST_P(ProviderRoutes, ProbesThatSendNothingOrNoToken) {
  store("demo", "far-claw", "registry", "openclaw", "http://example.com:18789", "{}", R"({"token":"claw-token"})");
  const Answer far = test_provider("far-claw");
  EXPECT_EQ(far.json["provider"]["status"], "unsupported") << far.body;
  store("demo", "claw", "registry", "openclaw", openclaw_.url() + "/some/path", "{}", R"({"token":"claw-token"})");
  openclaw_.script(OpenClawRoute::health, {.status = 500});
  const Answer sick = test_provider("claw");
  EXPECT_EQ(sick.json["provider"]["status"], "offline") << sick.body;
  EXPECT_EQ(sick.json["message"], "Gateway responded without healthy status");
  ASSERT_EQ(openclaw_.requests_to(OpenClawRoute::health).size(), 1u);
  EXPECT_FALSE(openclaw_.requests_to(OpenClawRoute::health)[0].headers.contains("authorization"));
  EXPECT_EQ(openclaw_.requests().size(), 1u) << "only /health, nothing for the other connection";

  const std::string outside = "local model must be a file name inside ~/.wexo/models";
  store("demo", "whisper", "registry", "local-whisper", "");
  EXPECT_EQ(test_provider("whisper").json["message"], outside);
  store("demo", "whisper", "registry", "local-whisper", "", R"({"model":"x:stream"})");
  EXPECT_EQ(test_provider("whisper").json["provider"]["status"], "offline");
  EXPECT_EQ(test_provider("whisper").json["message"], outside);
  store("demo", "whisper", "registry", "local-whisper", "", R"({"model":"ggml-tiny.bin"})");
  const Answer missing = test_provider("whisper");
  EXPECT_EQ(missing.json["message"],
            "Whisper model ggml-tiny.bin is not installed in " + (home_.wexo() / "models").string());
  std::filesystem::create_directories(home_.wexo() / "models");
  std::ofstream(home_.wexo() / "models" / "ggml-tiny.bin") << "model";
  EXPECT_EQ(test_provider("whisper").json["provider"]["status"], "online");

  store("demo", "llama", "registry", "llama", "");
  EXPECT_EQ(test_provider("llama").json["provider"]["status"], "online");
  store("demo", "odd", "registry", "OpenAI-Compatible", mock_.base_url());
  const Answer odd = test_provider("odd");
  EXPECT_EQ(odd.json["provider"]["status"], "unsupported");
  EXPECT_EQ(odd.json["message"], "unsupported provider type OpenAI-Compatible");
  EXPECT_TRUE(mock_.requests().empty());
}

TEST_P(ProviderRoutes, GatewayConnectionsFollowWhatTheGatewayAdvertises) {
  const Uuid session = add_session("gw-demo", R"([{"id":"lms","type":"openai-compatible"}])");
  store("demo", "lms", "custom", "wexo-runtime", "", "{}", "{}", "online");
  const Answer listed = call("GET", providers_path());
  ASSERT_EQ(listed.status, 200) << listed.body;
  EXPECT_EQ(listed.json["providers"][0]["providerType"], "openai-compatible") << "shown as advertised";
  EXPECT_EQ(listed.json["providers"][0]["config"]["gatewayId"], "gw-demo");

  end_session(session);
  const Answer missing = call("GET", providers_path());
  EXPECT_EQ(missing.json["providers"][0]["status"], "missing_source");
  EXPECT_EQ(stored("lms").status, "online") << "the listing writes nothing";
  const Answer tested = test_provider("lms");
  ASSERT_EQ(tested.status, 200) << tested.body;
  EXPECT_EQ(tested.json["provider"]["status"], "offline");
  EXPECT_EQ(tested.json["message"], "provider lms is not reported by gateway gw-demo");

  // A gateway that does not serve the App is neither asked nor trusted.
  add_session("gw-other", R"([{"id":"far","type":"openai-compatible"}])");
  store("demo", "far", "custom", "wexo-runtime", "", R"({"gatewayId":"gw-other"})", "{}", "configured");
  const Answer foreign = test_provider("far");
  EXPECT_EQ(foreign.status, 403) << foreign.body;
  EXPECT_EQ(stored("far").status, "configured");
  EXPECT_FALSE(stored("far").last_checked_at.has_value());
  EXPECT_EQ(update("far", R"({"name":"Renamed"})").status, 403);
  EXPECT_EQ(stored("far").name, "Provider far");
  // Nor can a runtime connection's update point it at such a gateway.
  const Answer pointed = update("lms", R"({"config":{"gatewayId":"gw-other"}})");
  EXPECT_EQ(pointed.status, 403) << pointed.body;
  EXPECT_EQ(json::write_json(stored("lms").config), "{}");
  const Answer shown = call("GET", providers_path());
  EXPECT_EQ(shown.json["providers"][1]["status"], "missing_source");
  EXPECT_EQ(shown.json["providers"][1]["providerType"], "wexo-runtime");
}

TEST_P(ProviderRoutes, ListingAndRemoval) {
  EXPECT_EQ(call("GET", providers_path()).body, R"({"providers":[]})");
  store("demo", "first", "registry", "openai-compatible", mock_.base_url(), "{}",
        R"({"token":"sk-very-secret-value"})");
  store("demo", "second", "registry", "llama", "");
  store("other", "elsewhere", "registry", "llama", "");
  const Answer listed =
      call("GET", providers_path(), std::nullopt, credential("owner-1", {DeploymentOperation::project_read}));
  ASSERT_EQ(listed.status, 200) << listed.body;
  EXPECT_EQ(keys_of(listed.json["providers"]), (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(listed.body.find("sk-very-secret-value"), std::string::npos);
  EXPECT_EQ(listed.body.find(stored("first").encrypted_secret_json), std::string::npos);
  EXPECT_EQ(call("DELETE", providers_path() + "/first", std::nullopt,
                 credential("owner-1", {DeploymentOperation::project_read}))
                .status,
            403);
  EXPECT_EQ(call("DELETE", providers_path() + "/%20first%20").status, 204);
  EXPECT_EQ(call("DELETE", providers_path() + "/first").status, 404);
  EXPECT_EQ(call("DELETE", providers_path() + "/a%20b").message(), "invalid provider key characters");
  EXPECT_EQ(call("DELETE", providers_path() + "/ab").message(), "invalid provider key length");
  EXPECT_EQ(keys_of(call("GET", providers_path()).json["providers"]), std::vector<std::string>{"second"});
}

INSTANTIATE_TEST_SUITE_P(Dialects, ProviderRoutes, ::testing::Values(sql::Dialect::sqlite, sql::Dialect::postgres),
                         wexo::testing::program_dialect_name);

// A self-hosted Server: owner-supplied addresses go through the address policy, and a refused
// reply's text stays with the provider.
class SelfHostedProviderProbe : public wexo::testing::ProviderProgramTest {
 protected:
  bool self_hosted() const override { return true; }
};

TEST_P(SelfHostedProviderProbe, LoopbackIsRefusedUnsent) {
  store("demo", "main", "registry", "openai-compatible", mock_.base_url() + "/v1");
  const Answer refused = test_provider("main");
  ASSERT_EQ(refused.status, 200) << refused.body;
  EXPECT_EQ(refused.json["provider"]["status"], "offline");
  EXPECT_EQ(refused.json["message"], "provider probe failed: provider address 127.0.0.1 is not allowed");
  EXPECT_TRUE(mock_.requests().empty());
}

INSTANTIATE_TEST_SUITE_P(Dialects, SelfHostedProviderProbe,
                         ::testing::Values(sql::Dialect::sqlite, sql::Dialect::postgres),
                         wexo::testing::program_dialect_name);

class SelfHostedPrivateProviderProbe : public wexo::testing::ProviderProgramTest {
 protected:
  bool self_hosted() const override { return true; }
  bool allow_private() const override { return true; }
};

TEST_P(SelfHostedPrivateProviderProbe, ARefusalShowsOnlyItsStatus) {
  store("demo", "main", "registry", "openai-compatible", mock_.base_url() + "/v1");
  mock_.script(MockRoute::models, MockReply{.status = 401, .body = R"({"error":{"message":"bad key from upstream"}})"});
  const Answer refused = test_provider("main");
  ASSERT_EQ(refused.status, 200) << refused.body;
  EXPECT_EQ(refused.json["provider"]["status"], "offline");
  EXPECT_EQ(refused.json["message"], "provider probe failed: HTTP 401");
  EXPECT_EQ(mock_.requests_to(MockRoute::models).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Dialects, SelfHostedPrivateProviderProbe,
                         ::testing::Values(sql::Dialect::sqlite, sql::Dialect::postgres),
                         wexo::testing::program_dialect_name);

}  // namespace provider_routes_test
}  // namespace wexo::cli
