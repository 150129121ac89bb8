// The provider http_capability_provider builds for an App's connection and a profile's capability:
// built again whenever anything it is built from differs from the last call's, shared otherwise.
// In process, on SQLite.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/json/writer.hpp"
#include "runtime/providers/http_model_provider.hpp"
#include "server/api/invocation/capability_targets.hpp"
#include "server/db/profile_rows.hpp"
#include "server/db/project_rows.hpp"
#include "tests/server/api/invocation/chat_setup.hpp"
#include "tests/server/router/test_state.hpp"
#include "tests/support/json_text.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_io.hpp"

namespace wexo::server::api {
namespace http_capability_provider_test {

using wexo::testing::json_text;

// Sends one table of requests through http_capability_provider in order and compares each returned
// pointer with the one the step before got. The fixture stores connections that differ in base URL
// or token, so a step changes either by naming another key. Each result is then cast to
// HttpModelProvider and its URL, key, kind, model and persona are read back, so a provider shared
// with stale contents fails too. As every step is judged against its predecessor, the order of the
// rows is part of the test.
constexpr std::string_view kSecret = "http-capability-provider-secret-0123";

class HttpCapabilityProvider : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerConfig config;
    // The same secret goes to add_provider_connection below: the two have to agree for a stored
    // token to come back as the plain text the steps expect from api_key().
    config.provider_secret_key = std::string(kSecret);
    state_.emplace(wexo::testing::open_test_state(io_, dir_, std::move(config)));
    db::NewProject demo{.id = Uuid::new_v4(), .owner_user_id = std::nullopt, .slug = "demo", .name = "Demo"};
    auto created = io_.run(state_->database.create_project(std::move(demo)));
    ASSERT_TRUE(created.has_value()) << created.error().debug();
    app_ = created->id;
    // Fixes the project slug, the connection type and the secret, so that connections differ in
    // key, URL and token alone.
    const auto add = [&](const std::string& key, const std::string& url, const std::string& token) {
      wexo::testing::add_provider_connection(io_, state_->database, "demo", key, "openai-compatible", url,
                                             std::string(kSecret), token);
    };
    // Against "first", "moved" changes only the URL and "rotated" only the token.
    add("first", "http://one.example/v1", "sk-one");
    add("moved", "http://two.example/v1", "sk-one");
    add("rotated", "http://one.example/v1", "sk-two");
  }
  void TearDown() override {
    // gtest runs TearDown even when SetUp ended early, so state_ may still be empty here.
    if (state_) state_->database.close();
  }

  // The memo is kept per io thread: with one context per thread, every call of a test resumes on
  // the first one, where the shared context could resume a step on the other thread's memo.
  wexo::testing::TestIo io_{async::IoModel::context_per_thread};
  wexo::testing::TempDir dir_;
  // Declared after io_ and dir_, so it is destroyed before the context and the directory it was
  // opened with.
  std::optional<AppState> state_;
  Uuid app_;
};

// The capability callback dereferences resource_id unchecked, so the profile must carry one; every
// step sets it.
HttpTargetRules chat_rules() {
  return HttpTargetRules{
      .kind = "chat",
      .connection_type = kOpenAiCompatible,
      .mismatch = "mismatch",
      .missing_resource = "missing",
      .capability = [](const db::ResolvedProfileCapabilityRow& p) {
        return runtime::HttpProviderCapability(runtime::HttpChatCapability{*p.resource_id, p.persona});
      }};
}

// Only the model goes into an embedding capability. The persona is left out, so a change of
// persona alone would give an equal capability under these rules.
HttpTargetRules embedding_rules() {
  return HttpTargetRules{.kind = "embedding",
                         .connection_type = kOpenAiCompatible,
                         .mismatch = "mismatch",
                         .missing_resource = "missing",
                         .capability = [](const db::ResolvedProfileCapabilityRow& p) {
                           return runtime::HttpProviderCapability(runtime::HttpEmbeddingCapability{*p.resource_id});
                         }};
}

TEST_F(HttpCapabilityProvider, IsBuiltAgainWhenWhatItIsBuiltFromChangesAndSharedWhenNothingDoes) {
  struct Step {
    std::string name;
    std::string connection;
    std::string model;
    std::string persona;
    bool embedding;
    bool shared;  // the previous step's provider
    std::string base_url;
    std::string key;
  };
  // A row's effect is its difference from the row above. "another token" follows "moved", so both
  // URL and token change there; "back to the first" then changes the token with the URL kept. The
  // number rows matter because 1 equals 1.0 and 0.0 equals -0.0 when compared as numbers, though
  // they are written differently: a memo using such equality would return the provider holding the
  // old persona. "a zero" also returns from embedding to chat, so the sign of zero is tested alone
  // only in the last row.
  const std::vector<Step> steps = {
      {"first", "first", "gpt-a", R"({"systemPrompt":"Be brief."})", false, false, "http://one.example/v1", "sk-one"},
      {"the same again", "first", "gpt-a", R"({"systemPrompt":"Be brief."})", false, true, "http://one.example/v1",
       "sk-one"},
      {"another base URL", "moved", "gpt-a", R"({"systemPrompt":"Be brief."})", false, false, "http://two.example/v1",
       "sk-one"},
      {"another token", "rotated", "gpt-a", R"({"systemPrompt":"Be brief."})", false, false, "http://one.example/v1",
       "sk-two"},
      {"back to the first", "first", "gpt-a", R"({"systemPrompt":"Be brief."})", false, false, "http://one.example/v1",
       "sk-one"},
      {"another model", "first", "gpt-b", R"({"systemPrompt":"Be brief."})", false, false, "http://one.example/v1",
       "sk-one"},
      {"another persona", "first", "gpt-b", R"({"systemPrompt":"Be terse."})", false, false, "http://one.example/v1",
       "sk-one"},
      {"an integer", "first", "gpt-b", R"({"systemPrompt":"Be terse.","n":1})", false, false, "http://one.example/v1",
       "sk-one"},
      {"the same value as a float", "first", "gpt-b", R"({"systemPrompt":"Be terse.","n":1.0})", false, false,
       "http://one.example/v1", "sk-one"},
      {"the float again", "first", "gpt-b", R"({"systemPrompt":"Be terse.","n":1.0})", false, true,
       "http://one.example/v1", "sk-one"},
      {"another kind", "first", "gpt-b", R"({"systemPrompt":"Be terse.","n":1.0})", true, false,
       "http://one.example/v1", "sk-one"},
      {"a zero", "first", "gpt-b", R"({"systemPrompt":"Be terse.","n":0.0})", false, false, "http://one.example/v1",
       "sk-one"},
      {"a negative zero", "first", "gpt-b", R"({"systemPrompt":"Be terse.","n":-0.0})", false, false,
       "http://one.example/v1", "sk-one"},
  };
  // Owning the last provider keeps its address from being reused, so equal pointers really mean
  // the same object. It starts null, which makes the first step count as not shared.
  std::shared_ptr<runtime::CapabilityProvider> previous;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    db::ResolvedProfileCapabilityRow profile;
    profile.provider_key = step.connection;
    profile.resource_id = step.model;
    profile.persona = json_text(step.persona);
    const HttpTargetRules rules = step.embedding ? embedding_rules() : chat_rules();
    auto built = io_.run(http_capability_provider(*state_, "demo", app_, profile, rules));
    ASSERT_TRUE(built.has_value()) << built.error().debug();
    // Compares addresses, not contents. A false here says only that the provider is not the
    // previous step's, not that it was never returned earlier.
    EXPECT_EQ(*built == previous, step.shared);
    const auto* provider = dynamic_cast<const runtime::HttpModelProvider*>(built->get());
    ASSERT_NE(provider, nullptr);
    EXPECT_EQ(provider->name(), kHttpProviderName);
    EXPECT_EQ(provider->base_url(), step.base_url);
    EXPECT_EQ(provider->api_key(), step.key);
    EXPECT_EQ(provider->supports_capability("chat"), !step.embedding);
    EXPECT_EQ(provider->supports_capability("embedding"), step.embedding);
    // The pointer belongs to the provider, which built keeps alive until the end of the step.
    const runtime::HttpProviderCapability* capability = provider->capability(step.embedding ? "embedding" : "chat");
    ASSERT_NE(capability, nullptr);
    if (step.embedding) {
      const auto* embedding = std::get_if<runtime::HttpEmbeddingCapability>(&capability->variant);
      ASSERT_NE(embedding, nullptr);
      EXPECT_EQ(embedding->model, step.model);
    } else {
      const auto* chat = std::get_if<runtime::HttpChatCapability>(&capability->variant);
      ASSERT_NE(chat, nullptr);
      EXPECT_EQ(chat->model, step.model);
      // Compared as written text, since comparing the values would let a stale 1 pass for 1.0.
      // Writing both sides the same way takes spacing in the table's text out of the comparison.
      EXPECT_EQ(json::write_json(chat->config), json::write_json(json_text(step.persona)));
    }
    // Has to come last: the move empties built, which the checks above read through.
    previous = std::move(built).value();
  }
}

}  // namespace http_capability_provider_test
}  // namespace wexo::server::api
