// The six trace read routes of the built program, on SQLite and on PostgreSQL: query checks before
// and after authentication, page sizes and cursor paging, who reads which traces, the gateway
// details filled from the latest sessions, and the exact shape of traces, spans and scores.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/time/rfc3339.hpp"
#include "tests/program/support/trace_program.hpp"

namespace wexo::cli {
namespace trace_routes_test {

using server::auth::DeploymentOperation;

// Asks for traces, spans and scores over HTTP and compares the answers with rows that the
// fixture's helpers put in place beforehand. Each test starts with two Apps of different owners,
// demo and other, so that traces of one can be requested through the route or key of the other.
// Most checks go through call(), which returns status, text and parsed JSON, or through listed(),
// which also expects a 200 and reduces the answer to ids. Exact totals are asserted, so a trace
// added to a test's setup changes the numbers expected further down.
class TraceRoutes : public wexo::testing::TraceProgramTest {
 protected:
  TraceRoutes() : TraceProgramTest("trace-routes-admin-key-0123456789", "dep_trace_routes") {}

  void SetUp() override {
    TraceProgramTest::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so it has to be
    // checked here before add_app uses what the base prepares.
    if (IsSkipped() || HasFatalFailure()) return;
    demo_ = add_app("demo", "owner-1");
    other_ = add_app("other", "owner-2");
  }

  // The trace ids of a list answer, in order.
  static std::vector<std::string> ids(const Answer& answer) {
    std::vector<std::string> out;
    // Ids stay text, so results compare directly with Uuid::to_string() and keep the order of the
    // answer.
    for (const auto& trace : answer.json["traces"]) out.push_back(trace["id"].get<std::string>());
    return out;
  }
  std::vector<std::string> listed(const std::string& path, std::optional<std::string> authorization = kAsAdmin) {
    const Answer answer = call("GET", path, std::nullopt, std::move(authorization));
    // This is EXPECT and not ASSERT because a fatal assertion can only stand in a function that
    // returns void. The path in the message tells which of several calls failed.
    EXPECT_EQ(answer.status, 200) << path << ": " << answer.body;
    return ids(answer);
  }

  server::db::ProjectRecord demo_;
  server::db::ProjectRecord other_;
};

TEST_P(TraceRoutes, MalformedQueriesAreRefusedBeforeAuthentication) {
  for (const std::string path : {"/v1/traces?limit=abc", "/v1/traces?limit=1&limit=2", "/v1/apps/demo/traces?limit=abc",
                                 "/v1/apps/demo/traces?from=yesterday"}) {
    SCOPED_TRACE(path);
    // No credentials are sent, so a 400 here, where the well-formed query below gets 401, shows
    // that parsing comes first.
    const Answer answer = call("GET", path, std::nullopt, std::nullopt);
    EXPECT_EQ(answer.status, 400);
    EXPECT_TRUE(answer.body.starts_with("Failed to deserialize query string")) << answer.body;
  }
  // A well-formed query without credentials is Unauthorized, even when its rules fail.
  EXPECT_EQ(call("GET", "/v1/traces?beforeTraceId=" + Uuid::new_v4().to_string(), std::nullopt, std::nullopt).status,
            401);
}

TEST_P(TraceRoutes, QueryRulesRefuseInOrder) {
  const std::string id = Uuid::new_v4().to_string();
  const std::string at = "2024-05-01T10:00:00Z";
  struct Case {
    std::string query;
    std::string message;
  };
  // The first two cases give half a cursor each. In the third, 12:00 at +02:00 is 10:00Z, the same
  // instant as `from`, so equal bounds are refused too; the plus is written %2B because a bare one
  // may be read as a space. The last case gives a complete cursor, so the pair rule is met and
  // only the exact lookup rule can refuse it.
  const std::vector<Case> both = {
      {"beforeCreatedAt=" + at, "beforeCreatedAt and beforeTraceId must be provided together"},
      {"beforeTraceId=" + id, "beforeCreatedAt and beforeTraceId must be provided together"},
      {"from=" + at + "&to=2024-05-01T12:00:00%2B02:00", "from must be earlier than to"},
      {"traceId=" + id + "&from=" + at, "exact trace lookup cannot be combined with date or cursor filters"},
      {"requestId=" + id + "&beforeCreatedAt=" + at + "&beforeTraceId=" + id,
       "exact trace lookup cannot be combined with date or cursor filters"},
  };
  for (const std::string route : {"/v1/traces", "/v1/apps/demo/traces"}) {
    for (const auto& c : both) {
      SCOPED_TRACE(route + "?" + c.query);
      const Answer answer = call("GET", route + "?" + c.query);
      EXPECT_EQ(answer.status, 400) << answer.body;
      EXPECT_EQ(answer.code(), "INVALID_REQUEST");
      EXPECT_EQ(answer.message(), c.message);
    }
  }
  // Both ids are the same random value that names nothing stored, so the 400 comes from the
  // combination and not from a failed lookup.
  const Answer combined = call("GET", "/v1/traces?endpointId=" + id + "&projectId=" + id);
  EXPECT_EQ(combined.status, 400);
  EXPECT_EQ(combined.message(), "endpointId and projectId cannot be combined");
  // The other App does exist, so this refusal is about the mismatch with the App in the path.
  const Answer foreign_app = call("GET", "/v1/apps/demo/traces?projectId=" + other_.id.to_string());
  EXPECT_EQ(foreign_app.status, 400);
  EXPECT_EQ(foreign_app.message(), "projectId does not match the project route");

  // On the App route an endpoint must be the App's; with it, a matching projectId is accepted and
  // only the endpoint's traces are listed.
  const Uuid own_profile = add_profile(demo_.id, "own");
  const Uuid own_endpoint = add_endpoint(own_profile, "own-endpoint");
  const Uuid foreign_endpoint = add_endpoint(add_profile(other_.id, "foreign"), "foreign-endpoint");
  EXPECT_EQ(call("GET", "/v1/apps/demo/traces?endpointId=" + foreign_endpoint.to_string()).status, 404);
  const auto of_endpoint = add_trace(demo_.id, {.profile_id = own_profile, .endpoint_id = own_endpoint});
  // A second trace without an endpoint: the endpoint filter must leave it out, and the unfiltered
  // lists must count it.
  add_trace(demo_.id);
  EXPECT_EQ(
      listed("/v1/apps/demo/traces?endpointId=" + own_endpoint.to_string() + "&projectId=" + demo_.id.to_string()),
      std::vector<std::string>{of_endpoint.id.to_string()});
  // An unknown parameter filters nothing.
  EXPECT_EQ(listed("/v1/apps/demo/traces?gatewayId=x").size(), 2u);
  EXPECT_EQ(listed("/v1/traces?gatewayId=x").size(), 2u);
}

TEST_P(TraceRoutes, PageSizesAreClampedAndTheExtraRowOnlyMakesTheCursor) {
  // 501 is one more than the largest page, so even a page of 500 has a row after it and must carry
  // a cursor. Only trace rows are looked at, hence no root spans.
  for (int i = 0; i < 501; ++i) add_trace(demo_.id, {.root_span = false});
  struct Case {
    std::string query;
    std::size_t size;
  };
  // Without a limit a page has 100 traces; 0 and -5 are raised to 1, and 501 is lowered to 500.
  for (const Case& c : std::vector<Case>{{"", 100}, {"?limit=0", 1}, {"?limit=-5", 1}, {"?limit=501", 500}}) {
    SCOPED_TRACE(c.query);
    const Answer page = call("GET", "/v1/traces" + c.query);
    ASSERT_EQ(page.status, 200) << page.body;
    EXPECT_EQ(page.json["traces"].size(), c.size);
    // The cursor must name the last trace shown. If it named the extra row, the next page would
    // start after that row and the trace would never be listed.
    EXPECT_EQ(page.json["nextCursor"]["traceId"], page.json["traces"].back()["id"]);
  }
}

TEST_P(TraceRoutes, FollowingTheCursorListsEveryTraceOnceAndEnds) {
  // The quarter second tests that the cursor keeps fractions. Cut to whole seconds, a cursor at
  // 10:00:03.250 would become 10:00:03.000 and the next page would miss the other trace made at
  // 10:00:03.250.
  const Timestamp base = parse_rfc3339_lenient("2024-05-01T10:00:00.250Z").value();
  std::vector<std::string> made;
  for (int i = 0; i < 7; ++i) {
    // The fourth and fifth share one creation time.
    const int step = i <= 3 ? i : i - 1;
    // The steps are 0, 1, 2, 3, 3, 4, 5. Newest first in threes, the pages hold 5, 4, 3, then 3,
    // 2, 1, then 0, so the tied pair is split by the first page's end. A cursor that compared time
    // alone would drop or repeat one of the two.
    made.push_back(add_trace(demo_.id, {.created_at = base + std::chrono::seconds(step)}).id.to_string());
  }
  std::vector<std::string> seen;
  std::string query = "limit=3";
  // Three pages are enough for seven traces; the bound ends the loop if the cursor never becomes
  // null.
  for (int pages = 0; pages < 5; ++pages) {
    const Answer page = call("GET", "/v1/apps/demo/traces?" + query);
    ASSERT_EQ(page.status, 200) << page.body;
    for (const auto& id : ids(page)) seen.push_back(id);
    const Json& cursor = page.json["nextCursor"];
    if (cursor.is_null()) break;
    EXPECT_EQ(cursor["traceId"], page.json["traces"].back()["id"]);
    EXPECT_EQ(cursor["createdAt"], page.json["traces"].back()["createdAt"]);
    query = "limit=3&beforeCreatedAt=" + cursor["createdAt"].get<std::string>() +
            "&beforeTraceId=" + cursor["traceId"].get<std::string>();
  }
  // The count and the set are needed together: the set alone would hide a repeated trace, the
  // count alone a wrong one.
  EXPECT_EQ(seen.size(), 7u);
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()), std::set<std::string>(made.begin(), made.end()));
  // Newest first: the first and the last made.
  EXPECT_EQ(seen.front(), made.back());
  EXPECT_EQ(seen.back(), made.front());

  // Exactly `limit` traces: no cursor.
  EXPECT_TRUE(call("GET", "/v1/traces?limit=7").json["nextCursor"].is_null());
  // `from` is inclusive, `to` exclusive: [base + 1 s, base + 3 s) holds the second and third.
  const std::string from = format_rfc3339(base + std::chrono::seconds(1));
  // This bound is also the creation time of the tied pair, made[3] and made[4], so both must be
  // left out.
  const std::string to = format_rfc3339(base + std::chrono::seconds(3));
  EXPECT_EQ(listed("/v1/traces?from=" + from + "&to=" + to), (std::vector<std::string>{made[2], made[1]}));
  // A request id without a trace is an empty list with status 200, not a 404.
  EXPECT_EQ(listed("/v1/traces?requestId=" + Uuid::new_v4().to_string()), std::vector<std::string>{});
}

TEST_P(TraceRoutes, WhoReadsWhichTraces) {
  const Uuid p1 = add_profile(demo_.id, "p1");
  const Uuid p2 = add_profile(demo_.id, "p2");
  const auto of_p1 = add_trace(demo_.id, {.profile_id = p1});
  const auto of_p2 = add_trace(demo_.id, {.profile_id = p2});
  const auto without_profile = add_trace(demo_.id);
  const auto foreign = add_trace(other_.id);

  // The global routes serve the admin key alone.
  const std::string reader = credential("owner-1", {DeploymentOperation::deployment_read});
  for (const std::string& path : std::vector<std::string>{"/v1/traces", "/v1/traces/" + of_p1.id.to_string() + "/spans",
                                                          "/v1/traces/" + of_p1.id.to_string() + "/scores"}) {
    SCOPED_TRACE(path);
    // The credential is a real one with a read operation, so the answer is 403 and not the 401
    // given when none is sent.
    const Answer refused = call("GET", path, std::nullopt, reader);
    EXPECT_EQ(refused.status, 403) << refused.body;
    EXPECT_EQ(refused.code(), "FORBIDDEN");
  }
  EXPECT_EQ(listed("/v1/traces").size(), 4u);

  // The owner's credential and a key scoped to all profiles see the App's every trace.
  const std::string owner = credential("owner-1", {DeploymentOperation::project_read});
  EXPECT_EQ(listed("/v1/apps/demo/traces", owner).size(), 3u);
  // Every permission but `project` is "none", which shows that reading traces depends on that one
  // alone.
  const std::string all = add_key(demo_.id, R"(,"permissions":{"chatCompletions":"none","embeddings":"none",)"
                                            R"("speech":"none","transcriptions":"none","realtime":"none",)"
                                            R"("runtime":"none","agents":"none","project":"read"})");
  EXPECT_EQ(listed("/v1/apps/demo/traces", all).size(), 3u);

  // A selected-profile key: only its profiles' traces, never one without profile.
  const std::string selected =
      add_key(demo_.id, R"(,"agentScope":{"mode":"selected","profileIds":[")" + p1.to_string() +
                            R"("]},"permissions":{"chatCompletions":"access","embeddings":"none","speech":"none",)"
                            R"("transcriptions":"none","realtime":"none","runtime":"none","agents":"none",)"
                            R"("project":"read"})");
  EXPECT_EQ(listed("/v1/apps/demo/traces", selected), std::vector<std::string>{of_p1.id.to_string()});
  EXPECT_EQ(call("GET", "/v1/apps/demo/traces/" + of_p1.id.to_string() + "/spans", std::nullopt, selected).status, 200);
  // Traces outside the key's profiles answer 404, the same status as an unknown id below, so the
  // key does not learn that they exist.
  for (const auto& hidden : {of_p2, without_profile}) {
    for (const std::string what : {"/spans", "/scores"}) {
      const Answer answer = call("GET", "/v1/apps/demo/traces/" + hidden.id.to_string() + what, std::nullopt, selected);
      EXPECT_EQ(answer.status, 404) << what << answer.body;
    }
  }

  // Another App's key, and a key without `project`.
  const Answer foreign_key = call("GET", "/v1/apps/demo/traces", std::nullopt, add_key(other_.id));
  // This key was made with the same defaults as the next one, which is refused for its
  // permissions. The different code here shows that the App is checked before the permissions.
  EXPECT_EQ(foreign_key.status, 403);
  EXPECT_EQ(foreign_key.code(), "agent_access_denied");
  EXPECT_EQ(foreign_key.message(), "the requested agent is not available to this project key");
  const Answer no_project = call("GET", "/v1/apps/demo/traces", std::nullopt, add_key(demo_.id));
  EXPECT_EQ(no_project.status, 403);
  EXPECT_EQ(no_project.code(), "endpoint_access_denied");

  // An unknown id: an empty list globally, NotFound on the App route, like another App's trace.
  const std::string unknown = Uuid::new_v4().to_string();
  EXPECT_EQ(call("GET", "/v1/traces/" + unknown + "/spans").body, R"({"spans":[]})");
  EXPECT_EQ(call("GET", "/v1/traces/" + unknown + "/scores").body, R"({"scores":[]})");
  EXPECT_EQ(call("GET", "/v1/apps/demo/traces/" + unknown + "/spans").status, 404);
  // The foreign trace exists and the admin key may read it, but it must also belong to the App in
  // the path.
  EXPECT_EQ(call("GET", "/v1/apps/demo/traces/" + foreign.id.to_string() + "/scores").status, 404);
  EXPECT_EQ(call("GET", "/v1/apps/demo/traces/not-a-uuid/spans").status, 400);
  EXPECT_EQ(call("GET", "/v1/apps/nope/traces").status, 404);
}

TEST_P(TraceRoutes, GatewayDetailsComeFromTheNewestSessionOfTheRequestsGateway) {
  const Timestamp t0 = parse_rfc3339_lenient("2024-05-01T10:00:00Z").value();
  add_session("gw-a", R"({"name":"Old name"})", t0, "disconnected");
  // One minute newer than the session above, so "Alpha" must win over "Old name".
  add_session("gw-a", R"({"name":"Alpha","region":"eu"})", t0 + std::chrono::minutes(1));
  // An empty name counts as no name, and the global list then shows the gateway id in its place.
  add_session("gw-b", R"({"name":""})", t0);
  const Uuid live = add_session("gw-c", R"({"name":"Charlie"})", t0);
  const auto by_a = add_trace(demo_.id, {.request = json::read_json(R"({"gatewayId":"gw-a"})").value()});
  const auto by_b = add_trace(demo_.id, {.request = json::read_json(R"({"gatewayId":"gw-b"})").value()});
  // The request names no gateway here; the id and details can only come through the linked
  // session.
  const auto by_session = add_trace(demo_.id, {.gateway_session_id = live});
  const auto without = add_trace(demo_.id, {.request = json::read_json(R"({"gatewayId":""})").value()});
  // The App route fills details only from the App's own gateways.
  auto deployments = this->deployments(demo_.id);
  ASSERT_FALSE(deployments.empty());
  // Only gw-a is assigned to a deployment of demo. That is what separates it from gw-b in the App
  // list below, while the global list fills in both.
  ASSERT_TRUE(io_.run(db_->assign_deployment_gateway(demo_.id, deployments.front().id, "gw-a")).has_value());

  // Keyed by id so that the checks do not depend on the order of traces created moments apart.
  const auto by_id = [](const Answer& answer) {
    std::map<std::string, Json> out;
    for (const auto& trace : answer.json["traces"]) out[trace["id"].get<std::string>()] = trace;
    return out;
  };
  const Answer global = call("GET", "/v1/traces");
  ASSERT_EQ(global.status, 200) << global.body;
  auto traces = by_id(global);
  EXPECT_EQ(traces[by_a.id.to_string()]["gatewayId"], "gw-a");
  EXPECT_EQ(traces[by_a.id.to_string()]["gatewayName"], "Alpha");
  EXPECT_EQ(json::write_json(traces[by_a.id.to_string()]["gatewayMetadata"]), R"({"name":"Alpha","region":"eu"})");
  EXPECT_EQ(traces[by_b.id.to_string()]["gatewayName"], "gw-b");
  EXPECT_EQ(traces[by_session.id.to_string()]["gatewayName"], "Charlie");
  // The session id is the one linked to the trace when it was made.
  EXPECT_EQ(traces[by_session.id.to_string()]["gatewaySessionId"], live.to_string());
  for (const std::string key : {"gatewayId", "gatewayName", "gatewayMetadata", "gatewaySessionId"}) {
    EXPECT_TRUE(traces[without.id.to_string()][key].is_null()) << key;
  }

  const Answer app = call("GET", "/v1/apps/demo/traces");
  ASSERT_EQ(app.status, 200) << app.body;
  traces = by_id(app);
  EXPECT_EQ(traces[by_a.id.to_string()]["gatewayName"], "Alpha");
  // gw-b is not the App's: the id comes from the request, the details stay empty.
  EXPECT_EQ(traces[by_b.id.to_string()]["gatewayId"], "gw-b");
  EXPECT_TRUE(traces[by_b.id.to_string()]["gatewayName"].is_null());
  EXPECT_TRUE(traces[by_b.id.to_string()]["gatewayMetadata"].is_null());
}

TEST_P(TraceRoutes, TracesSpansAndScoresCarryEveryKeyInByteOrder) {
  const auto trace = add_trace(demo_.id);
  // Written directly to the database, so the test needs no route that creates scores. The value
  // 0.5 is exact in binary and can come back as the same text.
  auto score =
      io_.run(db_->upsert_trace_score(trace.id, trace.root_span_id, "quality", "numeric", "operator", Json(0.5)));
  ASSERT_TRUE(score.has_value()) << score.error().debug();

  const Answer list = call("GET", "/v1/traces");
  ASSERT_EQ(list.status, 200) << list.body;
  EXPECT_TRUE(in_byte_order(list)) << list.body;
  ASSERT_EQ(list.json["traces"].size(), 1u);
  const Json& item = list.json["traces"][0];
  // The number of keys is part of the contract, fields that are null included. Adding or removing
  // a response field means changing this count, and likewise the 20 for spans and 8 for scores.
  EXPECT_EQ(item.size(), 29u);
  EXPECT_TRUE(item["appOutcome"].is_null());
  EXPECT_TRUE(item["completedAt"].is_null());
  EXPECT_EQ(item["status"], "pending");
  EXPECT_EQ(item["requestId"], trace.request_id.to_string());

  // The global and the App route must give the same shape, so both go through the same checks.
  for (const std::string prefix : {"/v1/traces/", "/v1/apps/demo/traces/"}) {
    const Answer spans = call("GET", prefix + trace.id.to_string() + "/spans");
    ASSERT_EQ(spans.status, 200) << spans.body;
    EXPECT_TRUE(in_byte_order(spans)) << spans.body;
    ASSERT_EQ(spans.json["spans"].size(), 1u);
    EXPECT_EQ(spans.json["spans"][0].size(), 20u);
    EXPECT_EQ(spans.json["spans"][0]["id"], trace.root_span_id->to_string());
    EXPECT_TRUE(spans.json["spans"][0]["parentSpanId"].is_null());

    const Answer scores = call("GET", prefix + trace.id.to_string() + "/scores");
    ASSERT_EQ(scores.status, 200) << scores.body;
    EXPECT_TRUE(in_byte_order(scores)) << scores.body;
    ASSERT_EQ(scores.json["scores"].size(), 1u);
    const Json& stored = scores.json["scores"][0];
    EXPECT_EQ(stored.size(), 8u);
    EXPECT_EQ(stored["id"], score->id.to_string());
    EXPECT_EQ(stored["spanId"], trace.root_span_id->to_string());
    // Compared as written JSON, so a value returned as a string or with other digits would fail.
    EXPECT_EQ(json::write_json(stored["value"]), "0.5");
  }
}

// Runs every test above once on each database, so a query that sorts, compares times or filters
// differently on one of them shows up under that database's name.
INSTANTIATE_TEST_SUITE_P(Dialects, TraceRoutes, ::testing::Values(sql::Dialect::sqlite, sql::Dialect::postgres),
                         wexo::testing::program_dialect_name);

}  // namespace trace_routes_test
}  // namespace wexo::cli
