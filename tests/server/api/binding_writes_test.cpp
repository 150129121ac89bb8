// Binding creation and update on both dialects: the field rules in their order, what is stored,
// and the database's answers.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "common/json/reader.hpp"
#include "common/json/writer.hpp"
#include "server/api/binding_writes.hpp"
#include "server/db/binding_rows.hpp"
#include "server/db/database.hpp"
#include "tests/server/db/database_fixture.hpp"

namespace wexo::server::api {
namespace binding_writes_test {

// A config object whose compact JSON text is exactly `bytes` long ({"k":"aaa..."}).
Json config_of_size(std::size_t bytes) {
  Json config = Json::object();
  // The frame {"k":""} takes 8 bytes and the letters need no escaping, so 65536 gives 65528
  // letters. `bytes` must be at least 8, or the unsigned subtraction wraps.
  config["k"] = std::string(bytes - 8, 'a');
  return config;
}

class BindingWrites : public wexo::testing::DatabaseFixture {
 protected:
  void SetUp() override {
    DatabaseFixture::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that call. Without this check
    // the rows below would be added to a database that may not be there.
    if (IsSkipped() || HasFatalFailure()) return;
    profile = add_profile(add_project("app").id);
  }
  // A body that passes all the field rules, with config left at its default. A test changes just
  // the field it is about, so the answer can be traced to that change.
  CreateBinding body(std::string agent_id = "agent-1") const {
    return CreateBinding{
        .profile_id = profile, .provider = "openclaw", .gateway_id = "gw-1", .agent_id = std::move(agent_id)};
  }
  Result<router::WithStatus<Json>, ApiError> create(CreateBinding b) { return run(create_binding(db(), std::move(b))); }
  Result<Json, ApiError> update(const Uuid& id, UpdateBinding b) { return run(update_binding(db(), id, std::move(b))); }
  // Reads the row back from the database, so the tests check what was stored and not just what the
  // handler answered. It returns a value, so it can't use ASSERT; on failure it records the error
  // and gives back a default row.
  db::AgentBindingRow stored(const Uuid& id) {
    auto row = run(db().get_binding(id));
    EXPECT_TRUE(row.has_value()) << row.error().debug();
    return row ? std::move(row).value() : db::AgentBindingRow{};
  }
  // Creates a binding that must succeed and takes its id from the answer. On failure the test is
  // marked failed and goes on with a default Uuid.
  Uuid created_id(CreateBinding b) {
    auto created = create(std::move(b));
    EXPECT_TRUE(created.has_value()) << created.error().debug();
    return created ? *Uuid::parse(created->value["binding"]["id"].get<std::string>()) : Uuid{};
  }
  static void expect_refused(const Result<router::WithStatus<Json>, ApiError>& result, ApiError::Kind kind,
                             std::string_view message) {
    // A failed ASSERT leaves this helper, not the test that called it. The streamed JSON is
    // evaluated only on failure, when the result does hold a value.
    ASSERT_FALSE(result.has_value()) << json::write_json(result->value);
    EXPECT_EQ(result.error().kind(), kind) << result.error().debug();
    EXPECT_EQ(result.error().display(), message);
  }

  Uuid profile;
};

TEST_P(BindingWrites, CreateStoresTrimmedFieldsAndAnswersCreated) {
  CreateBinding b = body();
  // Trimming covers tabs and, in the gateway id below, the no-break space U+00A0, not just plain
  // spaces. That id also shows the accepted characters: letters of both cases, digits and . : _ -
  b.provider = " openclaw\t";
  b.gateway_id = "\u00a0gw-Aa0.:_-";
  b.agent_id = " agent-1 ";
  b.config = *json::read_json(R"({"providerKey":"oc-main","agentName":"Helper"})");
  // Passes a copy, because b.config is compared with the stored row further down.
  auto created = create(b);
  ASSERT_TRUE(created.has_value()) << created.error().debug();
  EXPECT_EQ(created->status, 201);
  const Json& view = created->value["binding"];
  EXPECT_EQ(created->value.size(), 1u);
  EXPECT_EQ(view["provider"], "openclaw");
  EXPECT_EQ(view["gatewayId"], "gw-Aa0.:_-");
  EXPECT_EQ(view["agentId"], "agent-1");
  EXPECT_EQ(view["profileId"], profile.to_string());

  const Uuid id = *Uuid::parse(view["id"].get<std::string>());
  EXPECT_EQ(id.version(), 4);
  const db::AgentBindingRow row = stored(id);
  EXPECT_EQ(row.provider, "openclaw");
  EXPECT_EQ(row.gateway_id, "gw-Aa0.:_-");
  EXPECT_EQ(row.agent_id, "agent-1");
  EXPECT_TRUE(json::json_equal(row.config, b.config));
  // A new row carries the same time in both columns, so a later updated_at is the sign of an
  // update.
  EXPECT_EQ(row.created_at, row.updated_at);

  // Left out, the config is an empty object.
  const db::AgentBindingRow plain = stored(created_id(body("agent-2")));
  EXPECT_TRUE(plain.config.is_object());
  EXPECT_TRUE(plain.config.empty());
}

// The rules run in the order provider, gateway id, agent id, config, and the first one broken
// gives the answer. Within a field, length comes before characters, and the provider's name is
// compared last: "oc" fails on length, "open claw" on characters, "openai" on the name.
TEST_P(BindingWrites, CreateRulesAnswerInOrder) {
  struct Case {
    std::string name;
    std::function<void(CreateBinding&)> change;
    std::string message;
  };
  // The blank agent id is trimmed to nothing and so fails on length. The id with a NUL is built
  // with an explicit length of 6, since a plain C string would end at the NUL and become "age".
  const std::vector<Case> cases = {
      {"capitalised provider", [](CreateBinding& b) { b.provider = "OpenClaw"; },
       "openclaw is the only agent runtime provider in this release"},
      {"other provider", [](CreateBinding& b) { b.provider = "openai"; },
       "openclaw is the only agent runtime provider in this release"},
      {"short provider", [](CreateBinding& b) { b.provider = "oc"; }, "invalid provider length"},
      {"provider with a space", [](CreateBinding& b) { b.provider = "open claw"; }, "invalid provider characters"},
      {"gateway id of 129 bytes", [](CreateBinding& b) { b.gateway_id = std::string(129, 'g'); },
       "invalid agent gateway id length"},
      {"gateway id with an inner space", [](CreateBinding& b) { b.gateway_id = "gw 1"; },
       "invalid agent gateway id characters"},
      {"gateway id with a non-ASCII letter", [](CreateBinding& b) { b.gateway_id = "gw-\u00e9"; },
       "invalid agent gateway id characters"},
      {"blank agent id", [](CreateBinding& b) { b.agent_id = "   "; }, "invalid agent id length"},
      {"agent id with a NUL", [](CreateBinding& b) { b.agent_id = std::string("age\0nt", 6); },
       "invalid agent id characters"},
      {"array config", [](CreateBinding& b) { b.config = Json::array(); }, "config must be an object"},
      {"null config", [](CreateBinding& b) { b.config = Json(); }, "config must be an object"},
      {"string config", [](CreateBinding& b) { b.config = "{}"; }, "config must be an object"},
      {"config of 65537 bytes", [](CreateBinding& b) { b.config = config_of_size(65537); }, "config is too large"},
      {"every rule broken",
       [](CreateBinding& b) {
         // One letter is too short for any of the three names, so all four rules are broken and
         // the provider's message wins.
         b.provider = "x";
         b.gateway_id = "y";
         b.agent_id = "z";
         b.config = Json::array();
       },
       "invalid provider length"},
      {"gateway, agent and config broken",
       [](CreateBinding& b) {
         // With the provider valid again, the answer moves on to the gateway id, and in the next
         // case to the agent id.
         b.gateway_id = "y";
         b.agent_id = "z";
         b.config = Json::array();
       },
       "invalid agent gateway id length"},
      {"agent and config broken",
       [](CreateBinding& b) {
         b.agent_id = "z";
         b.config = Json::array();
       },
       "invalid agent id length"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts from a fresh valid body, so no case inherits the change of the one before.
    CreateBinding b = body();
    c.change(b);
    expect_refused(create(std::move(b)), ApiError::Kind::Invalid, c.message);
  }
  // Refused requests must leave no row behind.
  EXPECT_EQ(count("agent_bindings"), 0);

  // The limits themselves pass.
  CreateBinding at_limits = body(std::string(128, 'a'));
  at_limits.gateway_id = std::string(128, 'g');
  at_limits.config = config_of_size(65536);
  EXPECT_TRUE(create(std::move(at_limits)).has_value());
}

TEST_P(BindingWrites, CreateAnswersTheDatabaseConstraints) {
  created_id(body());
  // The body passes the field rules a second time, so this refusal comes from the row already
  // stored for the same profile, gateway and agent.
  expect_refused(create(body()), ApiError::Kind::Conflict, "resource already exists");
  // The same gateway and agent under another profile is another binding.
  CreateBinding other = body();
  other.profile_id = add_profile(std::nullopt, "other");
  EXPECT_TRUE(create(other).has_value());

  CreateBinding unknown = body("agent-9");
  // A fresh id belongs to no profile. The field rules can't notice that, so the database's foreign
  // key answers, and it is reported as 400 rather than 404.
  unknown.profile_id = Uuid::new_v4();
  auto refused = create(unknown);
  expect_refused(refused, ApiError::Kind::Invalid, "referenced resource does not exist");
  EXPECT_EQ(refused.error().status(), 400u);
  // The two rows are the first binding and the one under the other profile.
  EXPECT_EQ(count("agent_bindings"), 2);
}

TEST_P(BindingWrites, UpdateChangesOnlyWhatIsGiven) {
  CreateBinding first = body();
  first.config = *json::read_json(R"({"agentName":"One"})");
  const Uuid id = created_id(first);
  const db::AgentBindingRow before = stored(id);
  // Without a pause both writes could carry the same timestamp, and the strict comparison of
  // updated_at below would fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));

  // An update with no fields is still a write: it moves updated_at and leaves the rest alone.
  auto untouched = update(id, UpdateBinding{});
  ASSERT_TRUE(untouched.has_value()) << untouched.error().debug();
  const db::AgentBindingRow after_empty = stored(id);
  EXPECT_GT(after_empty.updated_at, before.updated_at);
  EXPECT_EQ(after_empty.created_at, before.created_at);
  EXPECT_EQ(after_empty.gateway_id, "gw-1");
  EXPECT_EQ(after_empty.agent_id, "agent-1");
  EXPECT_TRUE(json::json_equal(after_empty.config, first.config));
  // The answer must show the new time as stored, not the one the row had before the update.
  EXPECT_EQ((*untouched)["binding"]["updatedAt"], agent_binding_json(after_empty)["updatedAt"]);

  // Updated ids are trimmed as on creation. The gateway id and config left out here keep their
  // stored values.
  auto agent_only = update(id, UpdateBinding{.agent_id = " agent-2 "});
  ASSERT_TRUE(agent_only.has_value()) << agent_only.error().debug();
  EXPECT_EQ((*agent_only)["binding"]["agentId"], "agent-2");
  const db::AgentBindingRow moved = stored(id);
  EXPECT_EQ(moved.agent_id, "agent-2");
  EXPECT_EQ(moved.gateway_id, "gw-1");
  EXPECT_TRUE(json::json_equal(moved.config, first.config));

  auto everything = update(id, UpdateBinding{.gateway_id = "gw-2",
                                             .agent_id = "agent-3",
                                             .config = *json::read_json(R"({"agentName":"Three"})")});
  ASSERT_TRUE(everything.has_value()) << everything.error().debug();
  const db::AgentBindingRow changed = stored(id);
  EXPECT_EQ(changed.gateway_id, "gw-2");
  EXPECT_EQ(changed.agent_id, "agent-3");
  EXPECT_EQ(changed.config["agentName"], "Three");
  // The profile and provider stay as created even when all the fields given here change.
  EXPECT_EQ(changed.profile_id, profile);
  EXPECT_EQ(changed.provider, "openclaw");
}

TEST_P(BindingWrites, UpdateRulesComeBeforeTheLookupAndConflictsChangeNothing) {
  const Uuid id = created_id(body("agent-1"));
  // Holds agent-2 under the same profile and gateway, so moving the first binding to agent-2 must
  // collide with it.
  const Uuid other = created_id(body("agent-2"));
  struct Case {
    std::string name;
    Uuid id;
    UpdateBinding body;
    ApiError::Kind kind;
    std::string message;
  };
  // The first case breaks a rule and names an unknown binding too. Its answer is Invalid, which
  // shows that the rules run before the lookup. NotFound comes up once the body is valid, and an
  // empty body counts as valid.
  const std::vector<Case> cases = {
      {"bad gateway id of an unknown binding", Uuid::new_v4(), UpdateBinding{.gateway_id = "g w"},
       ApiError::Kind::Invalid, "invalid agent gateway id characters"},
      {"bad agent id", id, UpdateBinding{.agent_id = "ab"}, ApiError::Kind::Invalid, "invalid agent id length"},
      {"array config", id, UpdateBinding{.config = Json::array()}, ApiError::Kind::Invalid, "config must be an object"},
      {"config too large", id, UpdateBinding{.config = config_of_size(65537)}, ApiError::Kind::Invalid,
       "config is too large"},
      {"unknown binding", Uuid::new_v4(), UpdateBinding{.agent_id = "agent-7"}, ApiError::Kind::NotFound,
       "resource not found"},
      {"unknown binding, empty body", Uuid::new_v4(), UpdateBinding{}, ApiError::Kind::NotFound, "resource not found"},
      {"second binding of the profile to agent-2", id, UpdateBinding{.agent_id = "agent-2"}, ApiError::Kind::Conflict,
       "resource already exists"},
  };
  const db::AgentBindingRow before = stored(id);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto refused = update(c.id, c.body);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), c.kind) << refused.error().debug();
    EXPECT_EQ(refused.error().display(), c.message);
  }
  const db::AgentBindingRow after = stored(id);
  EXPECT_EQ(after.agent_id, "agent-1");
  // Even an empty update moves updated_at when it succeeds, so an equal time shows that none of
  // the refused ones wrote to the row.
  EXPECT_EQ(after.updated_at, before.updated_at);
  EXPECT_EQ(stored(other).agent_id, "agent-2");
}

// TEST_P only defines the tests; this line makes them run, once per dialect.
WEXO_INSTANTIATE_DIALECTS(BindingWrites);

}  // namespace binding_writes_test
}  // namespace wexo::server::api
