// Recorded gateway sessions and the agent candidates built from them, on both dialects: the newest
// 200 sessions, the App-scoped read that picks its gateways before that limit, and the rules that
// turn advertised agents into one entry per gateway, provider key and agent.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "server/db/agent_candidates.hpp"
#include "tests/server/db/database_fixture.hpp"
#include "tests/support/json_text.hpp"

namespace wexo::server::db {
namespace agent_candidates_test {

using wexo::testing::json_text;

class AgentCandidates : public wexo::testing::DatabaseFixture {
 protected:
  // One session row; at most one connected row per gateway.
  Uuid add_session(const std::string& gateway_id, const std::string& status, const Json& agents,
                   std::int64_t connected_ms) {
    static constexpr sql::Statement q = sql::Statement::both(
        "INSERT INTO agent_gateway_sessions (id, gateway_id, session_id, status, agents, metadata, connected_at, "
        "last_seen_at, disconnected_at) VALUES ($1, $2, $3, $4, $5, $6, $7, $7, $8)");
    const Uuid id = Uuid::new_v4();
    const std::optional<Timestamp> disconnected =
        status == "connected" ? std::nullopt : std::optional<Timestamp>(from_unix_ms(connected_ms + 500));
    exec(q, id, gateway_id, Uuid::new_v4(), status, agents, json_text(R"({"name":"Lab"})"), from_unix_ms(connected_ms),
         disconnected);
    return id;
  }
  // Sessions of `gateway_id` at `first_ms`, `first_ms` + 1000, ..., all disconnected, each advertising
  // one agent named after its gateway and number.
  void add_sessions(const std::string& gateway_id, int n, std::int64_t first_ms) {
    for (int i = 0; i < n; ++i) {
      Json agents = Json::array();
      agents.push_back(Json{{"id", gateway_id + "-" + std::to_string(i)}});
      add_session(gateway_id, "disconnected", agents, first_ms + i * 1000);
    }
  }
  std::vector<GatewayAgentEntry> candidates() {
    auto listed = run(gateway_agent_candidates(db()));
    EXPECT_TRUE(listed.has_value()) << listed.error().debug();
    return listed ? std::move(listed).value() : std::vector<GatewayAgentEntry>{};
  }
  std::vector<GatewayAgentEntry> candidates_of(std::vector<std::string> gateways) {
    auto listed = run(gateway_agent_candidates(db(), std::move(gateways)));
    EXPECT_TRUE(listed.has_value()) << listed.error().debug();
    return listed ? std::move(listed).value() : std::vector<GatewayAgentEntry>{};
  }
  static std::vector<std::string> ids(const std::vector<GatewayAgentEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& entry : entries) out.push_back(entry.id);
    return out;
  }
};

TEST_P(AgentCandidates, NoSessionsGiveNothing) {
  EXPECT_TRUE(run(db().list_gateway_sessions())->empty());
  EXPECT_TRUE(candidates().empty());
  EXPECT_TRUE(candidates_of({"gw-1"}).empty());
  add_session("gw-1", "connected", json_text(R"([{"id":"a"}])"), 1000);
  EXPECT_TRUE(candidates_of({}).empty());
  EXPECT_TRUE(candidates_of({"gw-2"}).empty());
}

TEST_P(AgentCandidates, SessionsAreReadWholeNewestFirst) {
  const Uuid older = add_session("gw-1", "disconnected", json_text(R"([{"id":"a"}])"), 1000);
  const Uuid newer = add_session("gw-1", "connected", json_text(R"({"not":"an array"})"), 2000);
  auto sessions = run(db().list_gateway_sessions());
  ASSERT_TRUE(sessions.has_value()) << sessions.error().debug();
  ASSERT_EQ(sessions->size(), 2u);
  const GatewaySessionRow& first = (*sessions)[0];
  EXPECT_EQ(first.id, newer);
  EXPECT_EQ(first.gateway_id, "gw-1");
  EXPECT_EQ(first.status, "connected");
  EXPECT_TRUE(json::json_equal(first.agents, json_text(R"({"not":"an array"})")));
  EXPECT_TRUE(json::json_equal(first.metadata, json_text(R"({"name":"Lab"})")));
  EXPECT_EQ(first.connected_at, from_unix_ms(2000));
  EXPECT_EQ(first.last_seen_at, from_unix_ms(2000));
  EXPECT_FALSE(first.disconnected_at.has_value());
  EXPECT_EQ((*sessions)[1].id, older);
  EXPECT_EQ((*sessions)[1].disconnected_at, from_unix_ms(1500));
}

TEST_P(AgentCandidates, OneEntryPerGatewayProviderKeyAndTrimmedId) {
  const std::string long_name(128, 'n');
  const std::string too_long_name(129, 'n');
  Json newest = json_text(R"([
    {"id":"a","name":"  Alpha  ","metadata":{"providerKey":""}},
    {"id":" a ","name":"Shadowed"},
    {"id":"   "}, {"id":5}, {"name":"no id"}, "not an object", null,
    {"id":"c","name":"   ","metadata":"text"},
    {"id":"d","metadata":[1,2]},
    {"id":"p","metadata":{"providerKey":"k1","x":1}},
    {"id":"p","metadata":{"providerKey":"k2"}},
    {"id":"p","metadata":{"providerKey":" k1"}},
    {"id":"q","metadata":{"providerKey":7}},
    {"id":"ctl","name":"bad\u0001name"}
  ])");
  newest.push_back(Json{{"id", "long"}, {"name", long_name}});
  newest.push_back(Json{{"id", "too-long"}, {"name", too_long_name}});
  newest.push_back(Json{{"id", "utf8"}, {"name", std::string("caf\xc3\xa9")}});
  add_session("gw-1", "connected", newest, 3000);
  add_session("gw-1", "disconnected", json_text(R"([{"id":"a","name":"Old"},{"id":"b","name":"Bee"}])"), 2000);
  add_session("gw-2", "disconnected", json_text(R"([{"id":"a"}])"), 1000);
  add_session("gw-3", "connected", json_text(R"({"id":"a"})"), 500);
  add_session("gw-4", "connected", json_text(R"("[{\"id\":\"a\"}]")"), 400);

  struct Expected {
    std::string gateway_id, id, name, status, metadata;
  };
  const std::vector<Expected> expected = {
      {"gw-1", "a", "Alpha", "connected", R"({"providerKey":""})"},
      {"gw-1", "c", "c", "connected", "{}"},
      {"gw-1", "d", "d", "connected", "{}"},
      {"gw-1", "p", "p", "connected", R"({"providerKey":"k1","x":1})"},
      {"gw-1", "p", "p", "connected", R"({"providerKey":"k2"})"},
      {"gw-1", "p", "p", "connected", R"({"providerKey":" k1"})"},
      {"gw-1", "q", "q", "connected", R"({"providerKey":7})"},
      {"gw-1", "ctl", "ctl", "connected", "{}"},
      {"gw-1", "long", long_name, "connected", "{}"},
      {"gw-1", "too-long", "too-long", "connected", "{}"},
      {"gw-1", "utf8", "caf\xc3\xa9", "connected", "{}"},
      {"gw-1", "b", "Bee", "disconnected", "{}"},
      {"gw-2", "a", "a", "disconnected", "{}"},
  };
  const std::vector<GatewayAgentEntry> got = candidates();
  std::string listed;
  for (const auto& entry : got) listed += entry.gateway_id + "/" + entry.id + "/" + entry.metadata.dump() + " ";
  ASSERT_EQ(got.size(), expected.size()) << listed;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].gateway_id, expected[i].gateway_id);
    EXPECT_EQ(got[i].id, expected[i].id);
    EXPECT_EQ(got[i].name, expected[i].name);
    EXPECT_EQ(got[i].status, expected[i].status);
    EXPECT_TRUE(json::json_equal(got[i].metadata, json_text(expected[i].metadata))) << got[i].metadata.dump();
  }
  // The same rules over the sessions of chosen gateways.
  const std::vector<GatewayAgentEntry> of_two = candidates_of({"gw-2", "gw-1"});
  EXPECT_EQ(of_two.size(), expected.size());
  EXPECT_EQ(ids(candidates_of({"gw-2"})), std::vector<std::string>{"a"});
}

TEST_P(AgentCandidates, OnlyThe200NewestSessionsAreRead) {
  // The App's gateways: 201 sessions, the oldest first; other gateways: 250 newer sessions.
  add_sessions("app-gw-1", 101, 0);
  add_sessions("app-gw-2", 100, 500);
  add_sessions("other-gw", 250, 1'000'000);

  auto all = run(db().list_gateway_sessions());
  ASSERT_TRUE(all.has_value()) << all.error().debug();
  ASSERT_EQ(all->size(), 200u);
  EXPECT_EQ(all->front().connected_at, from_unix_ms(1'000'000 + 249 * 1000));
  EXPECT_EQ(all->back().connected_at, from_unix_ms(1'000'000 + 50 * 1000));
  const std::vector<GatewayAgentEntry> unscoped = candidates();
  ASSERT_EQ(unscoped.size(), 200u);
  EXPECT_EQ(unscoped.front().id, "other-gw-249");
  EXPECT_EQ(unscoped.back().id, "other-gw-50");

  // The App's own read is not crowded out by the other gateway, and stops at its own 200 newest:
  // the very first session of app-gw-1 (connected at 0) is not read.
  auto of_app = run(db().list_gateway_sessions_of({"app-gw-1", "app-gw-2"}));
  ASSERT_TRUE(of_app.has_value()) << of_app.error().debug();
  ASSERT_EQ(of_app->size(), 200u);
  for (const GatewaySessionRow& session : *of_app) EXPECT_NE(session.gateway_id, "other-gw");
  const std::vector<GatewayAgentEntry> scoped = candidates_of({"app-gw-1", "app-gw-2"});
  ASSERT_EQ(scoped.size(), 200u);
  EXPECT_EQ(scoped.front().id, "app-gw-1-100");
  EXPECT_EQ(scoped.back().id, "app-gw-2-0");
  for (const GatewayAgentEntry& entry : scoped) EXPECT_NE(entry.id, "app-gw-1-0");
}

TEST_P(AgentCandidates, TheConnectedSessionsAreThoseAmongThe200Newest) {
  // Connected sessions (at most one per gateway): one too old to be among the App's 200 newest, two
  // within them, and one of a gateway that is not asked for.
  const Uuid too_old = add_session("app-gw-3", "connected", Json::array(), 0);
  add_sessions("app-gw-1", 150, 1000);
  const Uuid older = add_session("app-gw-2", "connected", Json::array(), 200'000);
  add_sessions("app-gw-2", 50, 300'000);
  const Uuid newest = add_session("app-gw-1", "connected", Json::array(), 400'000);
  add_session("other-gw", "connected", Json::array(), 500'000);

  auto connected = run(db().list_connected_gateway_sessions_of({"app-gw-1", "app-gw-2", "app-gw-3"}));
  ASSERT_TRUE(connected.has_value()) << connected.error().debug();
  std::vector<Uuid> got;
  for (const GatewaySessionRow& session : *connected) got.push_back(session.id);
  EXPECT_EQ(got, (std::vector<Uuid>{newest, older}));
  // The same as the connected ones of the whole read, in the same order.
  auto all = run(db().list_gateway_sessions_of({"app-gw-1", "app-gw-2", "app-gw-3"}));
  ASSERT_TRUE(all.has_value());
  std::vector<Uuid> filtered;
  for (const GatewaySessionRow& session : *all) {
    if (session.status == "connected") filtered.push_back(session.id);
  }
  EXPECT_EQ(filtered, got);
  EXPECT_EQ(std::find(got.begin(), got.end(), too_old), got.end());
  EXPECT_TRUE(run(db().list_connected_gateway_sessions_of({}))->empty());
}

TEST_P(AgentCandidates, AConnectedSessionTiedWithThe200thNewestIsRead) {
  // 199 sessions connected after 100'000, then one disconnected and one connected at 100'000: the
  // connected one shares the 200th place, since only 199 connected after it.
  add_sessions("gw-1", 199, 200'000);
  add_session("gw-1", "disconnected", Json::array(), 100'000);
  const Uuid tied = add_session("gw-1", "connected", Json::array(), 100'000);
  auto connected = run(db().list_connected_gateway_sessions_of({"gw-1"}));
  ASSERT_TRUE(connected.has_value()) << connected.error().debug();
  ASSERT_EQ(connected->size(), 1u);
  EXPECT_EQ(connected->front().id, tied);
  // The same when more gateways are asked for (here one without sessions).
  auto listed = run(db().list_connected_gateway_sessions_of({"gw-1", "gw-none"}));
  ASSERT_TRUE(listed.has_value()) << listed.error().debug();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().id, tied);

  // One more session after it puts 200 ahead of it.
  add_session("gw-1", "disconnected", Json::array(), 900'000);
  EXPECT_TRUE(run(db().list_connected_gateway_sessions_of({"gw-1"}))->empty());
  EXPECT_TRUE(run(db().list_connected_gateway_sessions_of({"gw-none", "gw-1"}))->empty());
}

WEXO_INSTANTIATE_DIALECTS(AgentCandidates);

}  // namespace agent_candidates_test
}  // namespace wexo::server::db
