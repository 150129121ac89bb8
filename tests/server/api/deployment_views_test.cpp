// Deployment views, the change notice to connected gateways, an App's gateways and the two setting
// checks. Database reads run on both dialects; gateway sessions are plain queues in the registry.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "common/json/reader.hpp"
#include "server/api/deployment_views.hpp"
#include "server/db/database.hpp"
#include "server/relay/gateway_outbound.hpp"
#include "server/relay/relay_registry.hpp"
#include "server/relay/relay_session.hpp"
#include "server/state/app_state.hpp"
#include "tests/server/api/connected_gateways.hpp"
#include "tests/server/db/deployment_fixture.hpp"

namespace wexo::server::api {
namespace deployment_views_test {

using db::ProjectRecord;
using db::RuntimeDeploymentRow;

// Joins a test database to a server state whose relay registry holds in-memory gateway sessions. A
// test writes deployments, assignments and acknowledgements to the database, connects queues under
// gateway ids, calls the code under test and then reads the queues to see which deployment ids a
// gateway was told about. A session has to be connected before notify runs, since the event goes
// to the sessions registered at that moment.
class DeploymentViews : public wexo::testing::DeploymentFixture {
 protected:
  // Inserts the row by SQL, so it can name a gateway that has no assignment. The hash is filler in
  // the usual shape, a prefix and 64 hex digits; no test here compares it.
  void acknowledge(const Uuid& deployment_id, std::string gateway_id, std::int64_t version) {
    static constexpr sql::Statement q = sql::Statement::both(
        "INSERT INTO runtime_deployment_apply_states (deployment_id, gateway_id, release_version, content_hash) "
        "VALUES ($1, $2, $3, $4)");
    exec(q, deployment_id, gateway_id, version, "sha256:" + std::string(64, 'a'));
  }
  // A failed load is recorded with EXPECT and answered with an empty view, because ASSERT cannot
  // be used in a function that returns a value. The streamed error() is evaluated only when the
  // check fails, which is when an error exists.
  DeploymentView view_of(RuntimeDeploymentRow row) {
    auto view = run(load_deployment_view(db(), std::move(row)));
    EXPECT_TRUE(view.has_value()) << view.error().debug();
    return view ? std::move(view).value() : DeploymentView{};
  }

  // A live session of `gateway_id` whose queue holds `capacity` messages; the test reads its queue.
  server::GatewayOutboundQueue connect(const std::string& gateway_id, std::size_t capacity = 8) {
    // The sending end goes to the registry and the reading end to the test.
    auto [outbound, queue] = server::make_gateway_outbound(capacity);
    run(wexo::testing::register_gateway_session(state().relay, gateway_id, std::move(outbound)));
    // The move must be spelled out: a structured binding is not moved implicitly on return.
    return std::move(queue);
  }
  // Gives one inner list of deployment ids per message, so the outer size is the number of events
  // and a message without ids shows up as an empty inner list.
  static std::vector<std::vector<Uuid>> events(server::GatewayOutboundQueue& queue) {
    return wexo::testing::config_changed_events(queue);
  }
  // Through the Server state, as the handlers call it.
  Result<void, ApiError> notify(const std::vector<RuntimeDeploymentRow>& deployments) {
    return run(notify_deployment_gateways(state(), deployments));
  }
  // The Server state over the test database; its relay registry holds the test's sessions.
  server::AppState& state() {
    // Built on first use and then kept, so that connect and notify share one registry. Building it
    // anew per call would lose the sessions registered before.
    if (!state_) state_.emplace(server::AppState::create(authority_io_.get_executor(), server::ServerConfig{}, db()));
    return *state_;
  }

 private:
  // Declared before state_ so that it is destroyed after it; the state is built with this
  // context's executor.
  boost::asio::io_context authority_io_;  // the state's deployment authority is never called
  std::optional<server::AppState> state_;
};

TEST_P(DeploymentViews, ViewListsAssignmentsOldestFirstAndApplyStatesByGateway) {
  const ProjectRecord app = add_project("view");
  // add_project already leaves a "development" deployment behind, so none has to be added first.
  const RuntimeDeploymentRow dev = deployment(app.id, "development");
  const DeploymentView empty = view_of(dev);
  EXPECT_TRUE(empty.gateway_ids.empty());
  EXPECT_TRUE(empty.apply_states.empty());

  // The times run against the ids: g2 at 2,000,000 ms is older than g1 at 3,000,000 ms. Sorting by
  // id would give g1, g2 and fail the check below.
  assign(dev.id, "g2", from_unix_ms(2'000'000));
  assign(dev.id, "g1", from_unix_ms(3'000'000));
  acknowledge(dev.id, "g2", 1);
  acknowledge(dev.id, "g1", 1);
  acknowledge(dev.id, "g0-gone", 1);  // its gateway is no longer assigned
  const DeploymentView view = view_of(dev);
  EXPECT_EQ(view.deployment.id, dev.id);
  EXPECT_EQ(view.deployment.updated_at, dev.updated_at);
  EXPECT_EQ(view.gateway_ids, (std::vector<std::string>{"g2", "g1"}));
  std::vector<std::string> acknowledged;
  for (const auto& state : view.apply_states) acknowledged.push_back(state.gateway_id);
  // Inserted as g2, g1, g0-gone and expected the other way round, so insertion order cannot pass.
  // An acknowledgement outlives the assignment and is still listed.
  EXPECT_EQ(acknowledged, (std::vector<std::string>{"g0-gone", "g1", "g2"}));

  const Json json = project_deployment_json(view);
  EXPECT_EQ(json["gatewayIds"], Json::array({"g2", "g1"}));
  ASSERT_EQ(json["applyStates"].size(), 3u);
  // Index 1 is g1 because g0-gone sorts before it; the JSON keeps the order of the view.
  EXPECT_EQ(json["applyStates"][1]["gatewayId"], "g1");
  EXPECT_EQ(json["isPrimary"], true);
}

TEST_P(DeploymentViews, OneEventPerGatewayWithItsDeploymentsAscendingOnce) {
  const ProjectRecord app = add_project("notify");
  std::vector<RuntimeDeploymentRow> rows{deployment(app.id, "development")};
  // The list becomes development, development, staging, production, so rows[0] and rows[1] carry
  // the same id and the indexes used below are 0, 2 and 3.
  rows.push_back(deployment(app.id, "development"));  // passed twice
  for (const char* name : {"staging", "production"}) {
    add_deployment(app.id, name, from_unix_ms(2'000'000));
    rows.push_back(deployment(app.id, name));
  }
  assign(rows[0].id, "g-shared");
  assign(rows[2].id, "g-shared");
  assign(rows[3].id, "g-shared");
  // This gateway is assigned but gets no session; the call must still succeed.
  assign(rows[2].id, "g-offline");
  assign(rows[3].id, "g-own");
  server::GatewayOutboundQueue shared = connect("g-shared");
  server::GatewayOutboundQueue own = connect("g-own");
  server::GatewayOutboundQueue unrelated = connect("g-unrelated");

  auto done = notify(rows);
  ASSERT_TRUE(done.has_value()) << done.error().debug();
  std::vector<Uuid> expected{rows[0].id, rows[2].id, rows[3].id};
  // The event lists its ids in ascending order whatever the order of the rows, so the expected
  // list is sorted too.
  std::sort(expected.begin(), expected.end());
  // One outer element with three ids: a single message, in which the development id passed twice
  // appears once.
  EXPECT_EQ(events(shared), std::vector<std::vector<Uuid>>{expected});
  EXPECT_EQ(events(own), std::vector<std::vector<Uuid>>{std::vector<Uuid>{rows[3].id}});
  EXPECT_TRUE(events(unrelated).empty());
}

TEST_P(DeploymentViews, AFullQueueDropsTheEventWithoutWaiting) {
  const ProjectRecord app = add_project("full");
  const RuntimeDeploymentRow dev = deployment(app.id, "development");
  assign(dev.id, "g-full");
  assign(dev.id, "g-free");
  server::GatewayOutboundQueue full = connect("g-full", 1);
  // Takes the only place in the queue. The message carries no deployment ids, so it can be told
  // from the event that notify would send.
  ASSERT_EQ(full.try_send(protocol::AgentGatewayMessage(protocol::AgentGatewayMessage::RuntimeConfigChanged{})),
            async::SendStatus::sent);
  server::GatewayOutboundQueue free = connect("g-free", 1);

  auto done = notify({dev});  // would never end if it waited for room
  ASSERT_TRUE(done.has_value()) << done.error().debug();
  // One empty inner list is the message queued by hand. A second element would mean that the event
  // had got in after all.
  EXPECT_EQ(events(full), std::vector<std::vector<Uuid>>(1));  // only the message queued before
  // The full queue of one gateway does not cost another its event.
  EXPECT_EQ(events(free), std::vector<std::vector<Uuid>>{std::vector<Uuid>{dev.id}});
  EXPECT_TRUE(notify({}).has_value());
}

TEST_P(DeploymentViews, AFailedReadSendsNothingAtAll) {
  const ProjectRecord app = add_project("failing");
  std::vector<RuntimeDeploymentRow> rows;
  for (const char* name : {"first", "second", "third"}) {
    add_deployment(app.id, name, from_unix_ms(2'000'000));
    rows.push_back(deployment(app.id, name));
    assign(rows.back().id, "g1");
  }
  server::GatewayOutboundQueue g1 = connect("g1");
  const db::Database& database = db();
  std::vector<Uuid> asked;
  // Replaces the database read so that the second of three deployments fails while the others
  // would succeed. A coroutine lambda reaches its captures through the closure, so `read` has to
  // stay alive until the call is done.
  const GatewayIdReader read = [&](const Uuid& id) -> asio::awaitable<Result<std::vector<std::string>, ApiError>> {
    asked.push_back(id);
    if (id == rows[1].id)
      co_return unexpected(ApiError::database(sql::SqlError::make(sql::ErrorKind::connection, "lost")));
    co_return co_await database.list_deployment_gateway_ids(id);
  };
  auto failed = run(notify_deployment_gateways(state().relay, rows, read));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), ApiError::Kind::Database);
  // Reading stops at the first failure; the third deployment is not asked for.
  EXPECT_EQ(asked, (std::vector<Uuid>{rows[0].id, rows[1].id}));
  // By then g1 was already known from the first deployment, yet it got nothing: the assignments
  // are all read before the first event is sent.
  EXPECT_TRUE(events(g1).empty());
}

TEST_P(DeploymentViews, AppGatewaysComeFromItsDeployments) {
  const ProjectRecord bare = add_project("bare");
  auto none = run(project_deployment_gateways(db(), bare));
  ASSERT_TRUE(none.has_value()) << none.error().debug();
  EXPECT_TRUE(none->empty());

  // One deployment without gateways: the App's own gateway_id does not count.
  ProjectRecord named = bare;
  // Changes only this copy, not the stored row, so a later "g-app" in a result can come only from
  // the record passed in.
  named.gateway_id = "g-app";
  auto still_none = run(project_deployment_gateways(db(), named));
  ASSERT_TRUE(still_none.has_value()) << still_none.error().debug();
  EXPECT_TRUE(still_none->empty());

  const Uuid staging = add_deployment(bare.id, "staging", from_unix_ms(2'000'000));
  assign(deployment(bare.id, "development").id, "g1");
  assign(staging, "g1");
  assign(staging, "g2");
  // Three assignments give two ids, since g1 serves both deployments and the result is a set.
  auto both = run(project_deployment_gateways(db(), named));
  ASSERT_TRUE(both.has_value()) << both.error().debug();
  EXPECT_EQ(*both, (std::unordered_set<std::string>{"g1", "g2"}));

  // Without any deployment, the App's own gateway is its one gateway.
  static constexpr sql::Statement drop = sql::Statement::both("DELETE FROM runtime_deployments WHERE project_id = $1");
  exec(drop, bare.id);
  auto own = run(project_deployment_gateways(db(), named));
  ASSERT_TRUE(own.has_value()) << own.error().debug();
  EXPECT_EQ(*own, std::unordered_set<std::string>{"g-app"});
  // With neither deployments nor a gateway_id of its own, the App has an empty set.
  EXPECT_TRUE(run(project_deployment_gateways(db(), bare))->empty());
}

// TEST_P bodies run only once their suite is instantiated. The plain tests below need no database.
WEXO_INSTANTIATE_DIALECTS(DeploymentViews);

TEST(DeploymentSettingChecks, TraceModeIsOneOfThreeExactly) {
  for (const char* mode : {"off", "summary", "full"}) {
    auto accepted = validate_trace_mode(mode);
    ASSERT_TRUE(accepted.has_value()) << mode;
    EXPECT_EQ(*accepted, mode);
  }
  // The text is compared as given: no trimming, no change of case, and an empty string is refused
  // rather than read as absent.
  for (const char* mode : {"Full", " full", "full ", "", "verbose"}) {
    auto refused = validate_trace_mode(mode);
    ASSERT_FALSE(refused.has_value()) << mode;
    EXPECT_EQ(refused.error().kind(), ApiError::Kind::Invalid);
    EXPECT_EQ(refused.error().display(), "traceMode must be off, summary, or full");
  }
}

TEST(DeploymentSettingChecks, GenerationSettingsArePickedAndChecked) {
  // An object without the key and a value that is no object at all both count as "no settings",
  // which is a success without a value.
  for (const char* text : {"{}", R"("x")", "[1]", R"({"other":1})"}) {
    auto nothing = validated_generation_settings(*json::read_json(text));
    ASSERT_TRUE(nothing.has_value()) << text;
    EXPECT_EQ(*nothing, std::nullopt) << text;
  }
  // Once the key is present its value must be an object; a number is refused, not ignored.
  auto refused = validated_generation_settings(*json::read_json(R"({"generation":5})"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), ApiError::Kind::Invalid);
  EXPECT_EQ(refused.error().display(), "runtime.generation must be an object");

  const Json settings = *json::read_json(R"({"generation":{"maxTokens":64,"temperature":0.5},"x":1})");
  auto picked = validated_generation_settings(settings);
  ASSERT_TRUE(picked.has_value()) << picked.error().debug();
  // Two layers: the outer one tells success from refusal, the inner one whether settings were
  // given. Hence the double dereference below.
  ASSERT_TRUE(picked->has_value());
  // Only the inner object is taken, so the neighbouring "x" is gone.
  EXPECT_TRUE(json::json_equal(**picked, settings["generation"]));
}

}  // namespace deployment_views_test
}  // namespace wexo::server::api
