// The runtime comparison routes of the built program, on SQLite and PostgreSQL: uploads by a
// gateway's device token (idempotent by comparison id, refused before or after authentication as the
// record and the caller deserve) and the App listing with its order, limits, callers and JSON.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/json/writer.hpp"
#include "gateway/comparison/comparison_codec.hpp"
#include "server/comparisons/comparison_evidence.hpp"
#include "server/comparisons/comparison_rows.hpp"
#include "tests/program/support/gateway_program.hpp"

namespace wexo::cli {
namespace comparison_routes_test {

using comparison::MetricRange;
using comparison::RuntimeComparisonRunOutcome;
using comparison::RuntimeComparisonRunUpload;
using comparison::RuntimeComparisonStatus;
using comparison::RuntimeComparisonUpload;
using server::auth::DeploymentOperation;

// The value is a whole second, so the listing prints it without a fraction, while 65,120 ms later
// comes out as 12:36:01.120Z.
constexpr std::uint64_t kStart = 1'714'566'896'000;  // 2024-05-01T12:34:56Z

// Fixture run once per SQL dialect. It seeds one App owned by owner-1, its development deployment,
// two App bindings and the gateway gw-1 assigned to that deployment, so that an upload of a plain
// record() is accepted.
class ComparisonRoutes : public wexo::testing::GatewayProgramTest {
 protected:
  ComparisonRoutes() : GatewayProgramTest("comparison-routes-admin-key-0123456789", "dep_comparison_routes") {}

  void SetUp() override {
    GatewayProgramTest::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function, so it has to be
    // checked here before anything is seeded.
    if (IsSkipped() || HasFatalFailure()) return;
    demo_ = add_app("demo", "owner-1", "Demo");
    dev_ = deployment(demo_.id, "development").id;
    const Uuid profile = add_profile(demo_.id, "helper");
    first_binding_ = add_app_binding(demo_.id, profile, "agent-1");
    second_binding_ = add_app_binding(demo_.id, profile, "agent-2");
    // Either binding may get the smaller id. After the swap first_binding_ sorts before
    // second_binding_, which the expected JSON texts rely on, as they write the first binding's
    // key ahead of the second's.
    if (second_binding_ < first_binding_) std::swap(first_binding_, second_binding_);
    token_ = device_token("gw-1", "owner-1");
    // Without the assignment uploads would be answered 403, as the staging case in UploadRefusals
    // shows.
    assign(dev_, "gw-1");
  }

  // A run over both App bindings; passing with its totals, or failed with `error`.
  RuntimeComparisonRunUpload run(const std::string& combination, std::optional<std::string> error = std::nullopt) {
    RuntimeComparisonRunUpload r;
    r.id = Uuid::new_v4();
    r.combination_id = combination;
    r.label = "Combination " + combination;
    r.rule = "all-local";
    // Both maps are keyed by the binding id as text and must carry the same keys; a test that
    // changes one changes the other too.
    r.routes = {{first_binding_.to_string(), "local-a"}, {second_binding_.to_string(), "local-b"}};
    r.route_labels = {{first_binding_.to_string(), "Agent one"}, {second_binding_.to_string(), "Agent two"}};
    // A failed run returns before any metric is set, and the listing then shows each of those
    // fields as null.
    if (error) {
      r.outcome = RuntimeComparisonRunOutcome::failed;
      r.error = std::move(error);
      return r;
    }
    r.outcome = RuntimeComparisonRunOutcome::passed;
    r.first_total_ms = 900;
    r.first_run_cold = true;
    r.repeat_runs_resident = true;
    // The order is median, min, max, samples, so this reads as median 400 between 380 and 420 over
    // 3 samples.
    r.repeat_total = MetricRange{400, 380, 420, 3};
    r.repeat_ttft = MetricRange{40, 35, 50, 3};
    // 52.5, 180.25 and 95.0 have exact binary forms, so they can be compared as JSON text after a
    // trip through the database.
    r.tokens_per_second = 52.5;
    r.first_process_cpu_percent = 180.25;
    r.process_cpu_percent = 95.0;
    r.peak_rss_bytes = 1'073'741'824;
    return r;
  }
  // A default argument cannot name a member, so the nil Uuid stands for dev_. Every call makes
  // fresh comparison and run ids; to repeat an upload, a test must send the same object again.
  RuntimeComparisonUpload record(std::uint64_t started_ms = kStart, const Uuid& deployment_id = {}) {
    RuntimeComparisonUpload u;
    u.id = Uuid::new_v4();
    u.deployment_id = deployment_id == Uuid{} ? dev_ : deployment_id;
    u.status = RuntimeComparisonStatus::completed;
    u.recommendation = "combo-a";
    u.corpus_agents = 2;
    u.configured_models = 3;
    u.tested_models = 3;
    u.passed_models = 2;
    u.device = {"aarch64", "metal", "macos"};
    u.started_at_ms = started_ms;
    // The wall clock span of 65,000 ms and the monotonic duration of 64,900 ms differ, so a mix-up
    // between them can be noticed.
    u.completed_at_ms = started_ms + 65'000;
    u.monotonic_duration_ms = 64'900;
    // The index in this list becomes the stored position: combo-a at 0, combo-b at 1 and the
    // failed combo-c at 2. Tests that touch runs[2] or position 2 depend on this.
    u.runs = {run("combo-a"), run("combo-b"), run("combo-c", "timed out after 30 s")};
    return u;
  }

  // Takes the body as raw text, so that a test can send the same record in a different layout. A
  // token of nullopt is an upload without a credential.
  Answer upload_text(const std::string& body, const std::optional<std::string>& token) {
    return call("POST", "/v1/agent-gateway/runtime-comparisons", body, token);
  }
  Answer upload(const RuntimeComparisonUpload& u, const std::optional<std::string>& token) {
    return upload_text(comparison::encode_runtime_comparison(u), token);
  }
  // Stores through the test's own handle, as the route would for gw-1.
  void store(const RuntimeComparisonUpload& u) {
    // The evidence is built from the same App, gateway and record as the insert below. No request
    // is made, so neither the token nor the deployment's assignment comes into play.
    auto evidence = server::comparisons::build_comparison_evidence(demo_.id, "gw-1", u);
    // A fatal assertion here leaves store() but not the calling test, which runs on with the
    // failure recorded.
    ASSERT_TRUE(evidence.has_value());
    auto stored = io_.run(db_->insert_runtime_comparison(demo_.id, "gw-1", u, *evidence));
    ASSERT_TRUE(stored.has_value()) << stored.error().debug();
  }

  std::int64_t count(const std::string& table) {
    // A table name cannot be a bound parameter, so the choice is between two fixed statements. Any
    // name other than "comparisons" counts comparison_runs.
    const sql::Statement q = sql::Statement::both(table == "comparisons" ? "SELECT COUNT(*) FROM comparisons"
                                                                         : "SELECT COUNT(*) FROM comparison_runs");
    return value<std::int64_t>(q);
  }
  // The stored runs' combination ids in position order, with their positions.
  std::vector<std::pair<std::int32_t, std::string>> stored_runs(const Uuid& comparison_id) {
    static constexpr sql::Statement q = sql::Statement::both(
        "SELECT position, combination_id FROM comparison_runs WHERE comparison_id = $1 ORDER BY position");
    auto rows = io_.run(db_->pool().fetch_all<std::pair<std::int32_t, std::string>>(q, comparison_id));
    // gtest's fatal assertions need a void function, so a failed query throws instead, and gtest
    // reports the exception as a test failure.
    if (!rows) throw std::runtime_error(rows.error().debug());
    return std::move(rows).value();
  }
  std::optional<std::string> stored_recommendation(const Uuid& comparison_id) {
    static constexpr sql::Statement q = sql::Statement::both("SELECT recommendation FROM comparisons WHERE id = $1");
    return value<std::optional<std::string>>(q, comparison_id);
  }
  // The default caller is the admin. Passing nullopt is a different thing: a request without an
  // authorization header.
  Answer list(const std::string& query = "", const std::optional<std::string>& auth = kAsAdmin,
              const std::string& slug = "demo") {
    return call("GET", "/v1/apps/" + slug + "/comparisons" + query, std::nullopt, auth);
  }
  std::vector<std::string> listed_ids(const std::string& query = "") {
    const Answer answer = list(query);
    // The function returns a value, so it can use EXPECT but not ASSERT; the body is printed to
    // explain a wrong status.
    EXPECT_EQ(answer.status, 200) << answer.body;
    std::vector<std::string> ids;
    for (const Json& item : answer.json["comparisons"]) ids.push_back(item["id"].get<std::string>());
    return ids;
  }

  server::db::ProjectRecord demo_;
  Uuid dev_;
  Uuid first_binding_;
  Uuid second_binding_;
  // The full header value with its scheme: UploadRefusals cuts the first seven characters, "Bearer
  // ", to put another scheme in front.
  std::string token_;
};

// The first upload answers 201 and a repeat 200 with the same body, so a gateway that missed the
// first reply can send the record again.
TEST_P(ComparisonRoutes, AnUploadIsStoredOnceAndOnlyTheSameEvidenceRepeats) {
  const RuntimeComparisonUpload u = record();
  const Answer created = upload(u, token_);
  ASSERT_EQ(created.status, 201) << created.body;
  EXPECT_EQ(created.body, R"({"comparisonId":")" + u.id.to_string() + "\"}");
  // The reply is also read with the gateway's own codec, so that the server's text and the
  // client's check of the id are tested against each other.
  auto reply = comparison::decode_uploaded_runtime_comparison(created.body);
  ASSERT_TRUE(reply.has_value());
  EXPECT_TRUE(comparison::check_uploaded_comparison_id(u, *reply).has_value());
  const Answer repeated = upload(u, token_);
  EXPECT_EQ(repeated.status, 200) << repeated.body;
  EXPECT_EQ(repeated.body, created.body);
  const std::vector<std::pair<std::int32_t, std::string>> runs{{0, "combo-a"}, {1, "combo-b"}, {2, "combo-c"}};
  EXPECT_EQ(stored_runs(u.id), runs);

  // Route keys in another order and other white space are the same evidence.
  std::string text = comparison::encode_runtime_comparison(u);
  const std::string first = first_binding_.to_string();
  const std::string second = second_binding_.to_string();
  const std::string sorted = R"("routes":{")" + first + R"(":"local-a",")" + second + R"(":"local-b"})";
  const std::string reordered = "\"routes\" : {\n  \"" + second + R"(" : "local-b", ")" + first + R"(":"local-a" })";
  // If the encoder's layout changed, the loop below would replace nothing and the test would
  // resend the original text; this stops it first.
  ASSERT_NE(text.find(sorted), std::string::npos);
  // The search resumes at the place just rewritten. This ends because the new text has a space
  // after "routes" and so no longer matches; all three runs are rewritten.
  for (std::size_t at = text.find(sorted); at != std::string::npos; at = text.find(sorted, at)) {
    text.replace(at, sorted.size(), reordered);
  }
  const Answer respaced = upload_text(" " + text + "\n", token_);
  EXPECT_EQ(respaced.status, 200) << respaced.body;

  // Any other evidence under the id is refused, and the stored comparison stays as it was.
  std::vector<RuntimeComparisonUpload> changed(3, u);
  // Three kinds of change: a field of the comparison, one number inside a run (median 400 to 401),
  // and the order of two otherwise equal runs. The last shows that run order is part of the
  // evidence.
  changed[0].recommendation = "combo-b";
  changed[1].runs[1].repeat_total->median = 401;
  std::swap(changed[2].runs[0], changed[2].runs[1]);
  for (const RuntimeComparisonUpload& other : changed) {
    const Answer refused = upload(other, token_);
    EXPECT_EQ(refused.status, 409) << refused.body;
    EXPECT_EQ(refused.message(), "comparison ID already contains different evidence");
  }
  EXPECT_EQ(stored_runs(u.id), runs);
  EXPECT_EQ(stored_recommendation(u.id), "combo-a");
  EXPECT_EQ(count("comparisons"), 1);

  // The same id from another gateway of the deployment belongs to someone else.
  const std::string other_gateway = device_token("gw-2", "owner-1");
  // gw-2 is given the deployment as well, so the 403 below comes from the comparison belonging to
  // gw-1 and not from a missing assignment.
  assign(dev_, "gw-2");
  const Answer foreign = upload(u, other_gateway);
  EXPECT_EQ(foreign.status, 403) << foreign.body;
  EXPECT_EQ(count("comparison_runs"), 3);
}

TEST_P(ComparisonRoutes, UploadRefusals) {
  const server::db::ProjectRecord other = add_app("other", "owner-1", "Other");
  const Uuid foreign_binding = add_app_binding(other.id, add_profile(other.id, "stranger"), "agent-x");
  // A deployment of the same App that gw-1 is not assigned to, which separates the assignment
  // check from the check of the App.
  const Uuid staging = add_deployment(demo_.id, "staging", from_unix_ms(4'000'000'000'000));

  // Swaps the second binding's key for `key` in both maps of every run, so the key is the one
  // thing that differs from an accepted record.
  auto with_route_key = [&](const std::string& key) {
    RuntimeComparisonUpload u = record();
    for (RuntimeComparisonRunUpload& r : u.runs) {
      r.routes.erase(second_binding_.to_string());
      r.route_labels.erase(second_binding_.to_string());
      r.routes[key] = "local-b";
      r.route_labels[key] = "Agent two";
    }
    return u;
  };
  RuntimeComparisonUpload sensitive = record();
  sensitive.runs[2].error = "password=x";
  RuntimeComparisonUpload too_many = record();
  while (too_many.runs.size() < 9) too_many.runs.push_back(run("combo-" + std::to_string(too_many.runs.size())));

  struct Case {
    std::string name;
    RuntimeComparisonUpload upload;
    std::optional<std::string> token;
    int status;
    std::string message;
  };
  // The cases also fix the order of checks. A record with a sensitive error or nine runs gets 400
  // even without a credential, while a good record without one gets 401, so these checks precede
  // authentication. An unknown deployment and an unassigned one get the same 403, which does not
  // tell the caller whether the deployment exists.
  const std::vector<Case> cases = {
      {"key not a UUID", with_route_key("x"), token_, 400, "comparison routes must use project binding IDs"},
      {"another App's binding", with_route_key(foreign_binding.to_string()), token_, 403, "forbidden"},
      {"sensitive error", sensitive, token_, 400, "comparison error contains sensitive data"},
      {"sensitive error, no credential", sensitive, std::nullopt, 400, "comparison error contains sensitive data"},
      {"nine runs, no credential", too_many, std::nullopt, 400, "comparison must contain at most 8 runs"},
      {"lower-case bearer", record(), "bearer " + token_.substr(7), 401, "authentication required"},
      {"no credential", record(), std::nullopt, 401, "authentication required"},
      {"unassigned deployment", record(kStart, staging), token_, 403, "forbidden"},
      {"unknown deployment", record(kStart, Uuid::new_v4()), token_, 403, "forbidden"},
  };
  for (const Case& c : cases) {
    const Answer refused = upload(c.upload, c.token);
    EXPECT_EQ(refused.status, c.status) << c.name << ": " << refused.body;
    EXPECT_EQ(refused.message(), c.message) << c.name;
  }
  // One count after the loop covers all the cases: none of the refusals left a comparison behind.
  EXPECT_EQ(count("comparisons"), 0);

  // The App's own binding in the other UUID forms passes.
  for (const std::string& key : {"{" + second_binding_.to_string() + "}", "urn:uuid:" + second_binding_.to_string()}) {
    // with_route_key() builds a new record each time, so both forms are first uploads and get 201,
    // not 200 or 409.
    const Answer accepted = upload(with_route_key(key), token_);
    EXPECT_EQ(accepted.status, 201) << key << ": " << accepted.body;
  }

  // A failed comparison may have no runs.
  RuntimeComparisonUpload failed = record();
  failed.status = RuntimeComparisonStatus::failed;
  // With no runs there is no combination left to recommend, so the recommendation is cleared along
  // with them.
  failed.recommendation.reset();
  failed.runs.clear();
  const Answer stored_failed = upload(failed, token_);
  EXPECT_EQ(stored_failed.status, 201) << stored_failed.body;
  EXPECT_TRUE(stored_runs(failed.id).empty());
}

TEST_P(ComparisonRoutes, AFailedRunInsertLeavesNothingAndAuthenticationIsStillStamped) {
  if (GetParam() == sql::Dialect::sqlite) {
    // The trigger refuses only position 2, the third run. Positions 0 and 1 may be inserted, so
    // empty tables afterwards show that the whole upload was undone.
    static constexpr sql::Statement trigger = sql::Statement::both(
        "CREATE TRIGGER refuse_third_run BEFORE INSERT ON comparison_runs WHEN NEW.position = 2 "
        "BEGIN SELECT RAISE(ABORT, 'third run refused'); END");
    exec(trigger);
  } else {
    // PostgreSQL triggers call a function, which must exist before the trigger is created. RETURN
    // NEW lets the other positions through.
    static constexpr sql::Statement function = sql::Statement::both(
        "CREATE FUNCTION refuse_third_run() RETURNS trigger AS $$ BEGIN "
        "IF NEW.position = 2 THEN RAISE EXCEPTION 'third run refused'; END IF; RETURN NEW; END $$ LANGUAGE plpgsql");
    static constexpr sql::Statement trigger = sql::Statement::both(
        "CREATE TRIGGER refuse_third_run BEFORE INSERT ON comparison_runs FOR EACH ROW "
        "EXECUTE FUNCTION refuse_third_run()");
    exec(function);
    exec(trigger);
  }
  static constexpr sql::Statement last_used =
      sql::Statement::both("SELECT last_used_at FROM agent_gateway_authorizations WHERE gateway_id = $1");
  // The stamp must be empty before the upload, or the last check of this test would prove nothing.
  EXPECT_FALSE(value<std::optional<Timestamp>>(last_used, std::string("gw-1")).has_value());

  const Answer failed = upload(record(), token_);
  EXPECT_EQ(failed.status, 500) << failed.body;
  // The caller gets the general message, without the trigger's own text.
  EXPECT_EQ(failed.message(), "Internal server error");
  EXPECT_EQ(count("comparisons"), 0);
  EXPECT_EQ(count("comparison_runs"), 0);
  // The stamp outlives the failed insert, so it must not share a transaction with the comparison's
  // rows.
  EXPECT_TRUE(value<std::optional<Timestamp>>(last_used, std::string("gw-1")).has_value());
}

TEST_P(ComparisonRoutes, ListingOrderLimitsAndCallers) {
  EXPECT_EQ(list().body, R"({"comparisons":[]})");
  const Uuid staging = add_deployment(demo_.id, "staging", from_unix_ms(4'000'000'000'000));
  // gw-1 now serves two deployments of the App, and the listing below mixes both.
  assign(staging, "gw-1");
  // Two at the same start (the greater id first), one later on another deployment, one earlier.
  RuntimeComparisonUpload same_a = record(kStart + 1000);
  RuntimeComparisonUpload same_b = record(kStart + 1000);
  RuntimeComparisonUpload later = record(kStart + 5000, staging);
  RuntimeComparisonUpload earlier = record(kStart);
  // The upload order differs from the expected listing order, so returning rows as they were
  // inserted would fail.
  for (const RuntimeComparisonUpload* u : {&same_a, &later, &earlier, &same_b}) {
    ASSERT_EQ(upload(*u, token_).status, 201);
  }
  const std::string high = std::max(same_a.id, same_b.id).to_string();
  const std::string low = std::min(same_a.id, same_b.id).to_string();
  // Newest start first: +5000, then the two at +1000 with the greater id ahead, then +0.
  EXPECT_EQ(listed_ids(), (std::vector<std::string>{later.id.to_string(), high, low, earlier.id.to_string()}));

  // Another App's comparisons stay apart; the admin key reads an App without owner too.
  server::db::NewProject free{.id = Uuid::new_v4(), .owner_user_id = std::nullopt, .slug = "free", .name = "Free"};
  const server::db::ProjectRecord app = io_.run(db_->create_project(free)).value();
  const Uuid free_binding = add_app_binding(app.id, add_profile(app.id, "helper"), "agent-1");
  const Uuid free_dev = deployment(app.id, "development").id;
  const std::string free_token = device_token("gw-free");
  assign(free_dev, "gw-free");
  RuntimeComparisonUpload theirs = record(kStart + 9000, free_dev);
  // The runs from record() name the demo App's bindings, which would be refused with 403 for this
  // App, so they are pointed at its own binding.
  for (RuntimeComparisonRunUpload& r : theirs.runs) {
    r.routes = {{free_binding.to_string(), "local"}};
    r.route_labels = {{free_binding.to_string(), "Agent"}};
  }
  ASSERT_EQ(upload(theirs, free_token).status, 201);
  // This record starts at +9000, later than all of demo's, so a leak between Apps would raise the
  // count to five.
  EXPECT_EQ(listed_ids().size(), 4u);
  const Answer free_list = list("", kAsAdmin, "free");
  ASSERT_EQ(free_list.status, 200) << free_list.body;
  ASSERT_EQ(free_list.json["comparisons"].size(), 1u);
  EXPECT_EQ(free_list.json["comparisons"][0]["id"], theirs.id.to_string());

  // Callers: the owner's credential, another user's, an ownerless App for any user, no header.
  EXPECT_EQ(list("", credential("owner-1", {DeploymentOperation::project_read})).status, 200);
  // A credential for project_write may read the listing too.
  EXPECT_EQ(list("", credential("owner-1", {DeploymentOperation::project_write})).status, 200);
  EXPECT_EQ(list("", credential("owner-2", {DeploymentOperation::project_read})).status, 403);
  // An App without an owner is closed to ordinary users, not open to all.
  EXPECT_EQ(list("", credential("owner-1", {DeploymentOperation::project_read}), "free").status, 403);
  EXPECT_EQ(list("", std::nullopt).status, 401);
  // Without a header an unknown slug gives 401, not 404: the caller is checked before the App is
  // looked up.
  EXPECT_EQ(list("", std::nullopt, "nowhere").status, 401);
  EXPECT_EQ(list("", kAsAdmin, "nowhere").status, 404);
  // A malformed limit gives 400 even without a header, so the query is parsed ahead of
  // authentication.
  const Answer bad_limit = list("?limit=abc", std::nullopt);
  EXPECT_EQ(bad_limit.status, 400) << bad_limit.body;

  // Limits: 20 by default, at least 1, at most 100.
  for (int i = 0; i < 101; ++i) store(record(kStart - 100'000 - i * 1000));
  EXPECT_EQ(listed_ids().size(), 20u);
  // Numbers out of range are moved to the nearest bound, not refused: 0 and -5 become 1, and 1000
  // becomes 100.
  EXPECT_EQ(listed_ids("?limit=0"), std::vector<std::string>{later.id.to_string()});
  EXPECT_EQ(listed_ids("?limit=-5").size(), 1u);
  EXPECT_EQ(listed_ids("?limit=7").size(), 7u);
  EXPECT_EQ(listed_ids("?limit=1000").size(), 100u);
}

TEST_P(ComparisonRoutes, ListingJson) {
  RuntimeComparisonUpload u = record();
  // The two absent device fields are left out of the JSON, whereas absent run metrics are written
  // as null.
  u.device = {"x86_64", std::nullopt, std::nullopt};
  u.completed_at_ms = kStart + 65'120;
  u.runs.resize(2);
  u.runs[1] = run("combo-b", "timed out");
  ASSERT_EQ(upload(u, token_).status, 201);

  const std::string a = first_binding_.to_string();
  const std::string b = second_binding_.to_string();
  const std::string routes = R"({")" + a + R"(":"local-a",")" + b + R"(":"local-b"})";
  const std::string labels = R"({")" + a + R"(":"Agent one",")" + b + R"(":"Agent two"})";
  // The comparison is made on the whole text, so key order, number format and the choice between
  // null and an omitted key are all fixed here. A change to any of them breaks this test.
  const std::string expected =
      R"({"comparisons":[{"id":")" + u.id.to_string() + R"(","projectId":")" + demo_.id.to_string() +
      R"(","deploymentId":")" + dev_.to_string() +
      R"(","gatewayId":"gw-1","status":"completed","recommendation":"combo-a","notExhaustive":false,)"
      R"("sequentialReplay":false,"corpusAgents":2,"configuredModels":3,"testedModels":3,"passedModels":2,)"
      R"("device":{"architecture":"x86_64"},"monotonicDurationMs":64900,"startedAt":"2024-05-01T12:34:56Z",)"
      R"("completedAt":"2024-05-01T12:36:01.120Z","runs":[{"id":")" +
      u.runs[0].id.to_string() + R"(","comparisonId":")" + u.id.to_string() +
      R"(","combinationId":"combo-a","label":"Combination combo-a","rule":"all-local","routes":)" + routes +
      R"(,"routeLabels":)" + labels +
      R"(,"outcome":"passed","firstTotalMs":900,"firstRunCold":true,"repeatRunsResident":true,)"
      R"("repeatTotal":{"median":400,"min":380,"max":420,"samples":3},)"
      R"("repeatTtft":{"median":40,"min":35,"max":50,"samples":3},"tokensPerSecond":52.5,)"
      R"("firstProcessCpuPercent":180.25,"processCpuPercent":95.0,"peakRssBytes":1073741824,"error":null},)"
      R"({"id":")" +
      u.runs[1].id.to_string() + R"(","comparisonId":")" + u.id.to_string() +
      R"(","combinationId":"combo-b","label":"Combination combo-b","rule":"all-local","routes":)" + routes +
      R"(,"routeLabels":)" + labels +
      R"(,"outcome":"failed","firstTotalMs":null,"firstRunCold":null,"repeatRunsResident":null,)"
      R"("repeatTotal":null,"repeatTtft":null,"tokensPerSecond":null,"firstProcessCpuPercent":null,)"
      R"("processCpuPercent":null,"peakRssBytes":null,"error":"timed out"}]}]})";
  EXPECT_EQ(list().body, expected);
  if (GetParam() == sql::Dialect::sqlite) {
    // The one stored time form, so that ordering by the text is ordering by time.
    static constexpr sql::Statement times =
        sql::Statement::both("SELECT started_at || ' ' || completed_at FROM comparisons WHERE id = $1");
    // The fraction must be stored even when it is zero. As text, "56.500Z" sorts before "56Z"
    // because a point comes before Z, which would put the later time first.
    EXPECT_EQ(value<std::string>(times, u.id), "2024-05-01T12:34:56.000Z 2024-05-01T12:36:01.120Z");
  }

  // Values only SQL can store: routes written b before a, an infinite rate, then values no
  // conversion accepts, each failing the whole list.
  static constexpr sql::Statement routes_ba{"UPDATE comparison_runs SET routes = $2 WHERE id = $1",
                                            "UPDATE comparison_runs SET routes = $2::jsonb WHERE id = $1"};
  // SQLite keeps the text with b first, while jsonb keeps its own key order. The listing must give
  // a before b on both.
  exec(routes_ba, u.runs[0].id, std::string(R"({"b":"2","a":"1"})"));
  // 9e999 is beyond the range of a double, so SQLite stores infinity; PostgreSQL takes it by name.
  // JSON has no infinity, hence the null expected below.
  static constexpr sql::Statement infinite{
      "UPDATE comparison_runs SET tokens_per_second = 9e999 WHERE id = $1",
      "UPDATE comparison_runs SET tokens_per_second = 'Infinity'::float8 WHERE id = $1"};
  exec(infinite, u.runs[0].id);
  const Answer odd = list();
  ASSERT_EQ(odd.status, 200) << odd.body;
  EXPECT_NE(odd.body.find(R"("routes":{"a":"1","b":"2"})"), std::string::npos) << odd.body;
  EXPECT_NE(odd.body.find(R"("tokensPerSecond":null)"), std::string::npos) << odd.body;
  EXPECT_EQ(odd.json["comparisons"][0]["runs"][0]["tokensPerSecond"], nullptr);

  static constexpr sql::Statement negative_rss =
      sql::Statement::both("UPDATE comparison_runs SET peak_rss_bytes = -1 WHERE id = $1");
  // The second run is still valid, yet the whole listing answers 500: a bad row is neither skipped
  // nor shown in part.
  exec(negative_rss, u.runs[0].id);
  const Answer negative = list();
  EXPECT_EQ(negative.status, 500) << negative.body;
  EXPECT_EQ(negative.body, R"({"error":{"code":"INTERNAL_ERROR","message":"Internal server error"}})");
  static constexpr sql::Statement restore_rss =
      sql::Statement::both("UPDATE comparison_runs SET peak_rss_bytes = NULL WHERE id = $1");
  exec(restore_rss, u.runs[0].id);
  // Proves that the listing works again, so the next 500 can come only from the missing sample
  // count.
  ASSERT_EQ(list().status, 200);

  // The table refuses a median without samples, so its check is lifted first.
  if (GetParam() == sql::Dialect::sqlite) {
    exec(sql::Statement::both("PRAGMA ignore_check_constraints = ON"));
  } else {
    // Drops all check constraints of the table by looking them up in the catalog, so their names
    // need not be known here.
    exec(sql::Statement::both(
        "DO $$ DECLARE c record; BEGIN FOR c IN SELECT conname FROM pg_constraint "
        "WHERE conrelid = 'comparison_runs'::regclass AND contype = 'c' LOOP "
        "EXECUTE 'ALTER TABLE comparison_runs DROP CONSTRAINT ' || quote_ident(c.conname); END LOOP; END $$"));
  }
  static constexpr sql::Statement no_samples =
      sql::Statement::both("UPDATE comparison_runs SET repeat_ttft_samples = NULL WHERE id = $1");
  // The median of 40 stays while its sample count becomes NULL. Such a half-filled range is
  // treated as an error, not as an absent metric.
  exec(no_samples, u.runs[0].id);
  const Answer partial = list();
  EXPECT_EQ(partial.status, 500) << partial.body;
  EXPECT_EQ(partial.message(), "Internal server error");
}

// GetParam() returns the dialect in each test, and the name function puts it into the test's name.
INSTANTIATE_TEST_SUITE_P(BothDialects, ComparisonRoutes,
                         ::testing::Values(sql::Dialect::sqlite, sql::Dialect::postgres),
                         wexo::testing::program_dialect_name);

}  // namespace comparison_routes_test
}  // namespace wexo::cli
