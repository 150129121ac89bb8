// Trace writes and trace queries on both dialects.
#include <gtest/gtest.h>

#include <set>

#include "common/json/query.hpp"
#include "common/json/writer.hpp"
#include "server/api/models/trace_models.hpp"
#include "tests/server/db/migrated_database.hpp"

namespace wexo::server::db {
namespace trace_db_test {

// Runs trace inserts, completions, span writes and filtered listings, with each test run once on
// SQLite and once on PostgreSQL. SetUp adds one project, and its id in app_ owns the traces the
// helpers write. The trace helper goes through the database's own insert, while trace_at and score
// use plain SQL where a test needs a fixed creation time or a chosen score source. Traces are read
// back mostly through list and its one-row form only, so the tests check what a caller of the
// listing would see.
class TraceDbTest : public testing::MigratedDatabaseTest {
 protected:
  void SetUp() override {
    MigratedDatabaseTest::SetUp();
    // A fatal failure or a skip in the base SetUp only returns from that function, so without this
    // check add_app would still run.
    if (HasFatalFailure() || IsSkipped()) return;
    app_ = add_app("app-one");
  }

  // Each call without a request id makes a new one, because a second trace of the same request is
  // refused. A failed insert is recorded as a test failure and gives back a default Uuid.
  Uuid trace(std::optional<Uuid> request_id = std::nullopt, Json request = Json::object()) {
    NewEndpointTrace t;
    t.request_id = request_id.value_or(Uuid::new_v4());
    t.project_id = app_;
    t.operation = "chat.completions";
    t.request = std::move(request);
    auto id = run(db().insert_endpoint_trace(t));
    EXPECT_TRUE(id.has_value()) << id.error().debug();
    return id ? *id : Uuid();
  }
  // Writes a trace row with a chosen id and creation time.
  void trace_at(const Uuid& id, const std::string& sqlite_time, const std::string& postgres_time) {
    // Only the cast differs: the time is bound as text, which PostgreSQL has to turn into a
    // timestamptz.
    static constexpr sql::Statement q{
        .sqlite =
            "INSERT INTO endpoint_traces (id, request_id, project_id, operation, status, request, created_at) "
            "VALUES ($1, $2, $3, 'chat.completions', 'pending', '{}', $4)",
        .postgres =
            "INSERT INTO endpoint_traces (id, request_id, project_id, operation, status, request, created_at) "
            "VALUES ($1, $2, $3, 'chat.completions', 'pending', '{}', $4::timestamptz)"};
    // The time meant for the other dialect goes unused. A new request id per row lets a test write
    // many rows without a conflict.
    exec(q, id, Uuid::new_v4(), app_, GetParam() == sql::Dialect::sqlite ? sqlite_time : postgres_time);
  }
  void score(const Uuid& trace_id, const std::string& name, const std::string& outcome,
             const std::string& source = "application") {
    static constexpr sql::Statement q = sql::Statement::both(
        "INSERT INTO trace_scores (id, trace_id, name, data_type, value, source) "
        "VALUES ($1, $2, $3, 'categorical', $4, $5)");
    // The outcome is bound as a JSON value, so pass is a JSON string and not bare text.
    exec(q, Uuid::new_v4(), trace_id, name, Json(outcome), source);
  }
  std::vector<EndpointTraceListRow> list(EndpointTraceFilter filter) {
    auto rows = run(db().list_endpoint_traces(filter));
    EXPECT_TRUE(rows.has_value()) << rows.error().debug();
    return rows ? *rows : std::vector<EndpointTraceListRow>{};
  }
  EndpointTraceListRow only(const Uuid& trace_id) {
    EndpointTraceFilter filter;
    filter.trace_id = trace_id;
    auto rows = list(filter);
    EXPECT_EQ(rows.size(), 1u);
    // EXPECT_EQ does not stop the function, so an empty result must be handled here before rows[0]
    // is read.
    return rows.empty() ? EndpointTraceListRow{} : rows[0];
  }

  Uuid app_;
};

TEST_P(TraceDbTest, TraceInsertRedactsAndRefusesASecondTraceOfTheRequest) {
  const Uuid request = Uuid::new_v4();
  Json body = Json::object();
  body["authorization"] = "Bearer abc";
  body["prompt"] = "hello";
  const Uuid first = trace(request, body);
  // The helper takes its Json by value, so the redaction shows in the stored row and the caller's
  // body keeps its header.
  EXPECT_EQ(body["authorization"], "Bearer abc");
  NewEndpointTrace again;
  again.request_id = request;
  again.project_id = app_;
  again.operation = "chat.completions";
  again.request = Json::object();
  // The body differs from the first one, so the refusal comes from the repeated request id and not
  // from equal content.
  auto refused = run(db().insert_endpoint_trace(again));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), ApiError::Kind::Conflict);
  EXPECT_EQ(refused.error().display(), "resource already exists");

  EndpointTraceListRow row = only(first);
  EXPECT_EQ(row.request_id, request);
  EXPECT_EQ(row.status, "pending");
  EXPECT_FALSE(row.latency_ms);
  EXPECT_FALSE(row.completed_at);
  EXPECT_EQ(json::write_json(row.request), R"({"authorization":"[REDACTED]","prompt":"hello"})");
  EXPECT_FALSE(row.app_outcome);
  EXPECT_FALSE(row.model);

  ASSERT_TRUE(
      run(db().complete_endpoint_trace(request, "completed", 42, Json::object(), std::string("bad\x07 password=x")))
          .has_value());
  row = only(first);
  EXPECT_EQ(row.status, "completed");
  EXPECT_EQ(row.latency_ms, 42);
  EXPECT_EQ(row.error, "[REDACTED sensitive trace error]");
  EXPECT_TRUE(row.completed_at);
  // A second completion overwrites the first. Absent values clear the columns, so the {} response
  // and the redacted error from before are both gone afterwards.
  ASSERT_TRUE(run(db().complete_endpoint_trace(request, "failed", 7, std::nullopt, std::nullopt)).has_value());
  row = only(first);
  EXPECT_FALSE(row.response);
  EXPECT_FALSE(row.error);
  // Completing an unknown request succeeds without effect, whereas asking for the owner of an
  // unknown trace below gives NotFound.
  EXPECT_TRUE(run(db().complete_endpoint_trace(Uuid::new_v4(), "x", 1, std::nullopt, std::nullopt)).has_value());
  auto owner = run(db().get_trace_owner(first));
  ASSERT_TRUE(owner.has_value());
  EXPECT_EQ(owner->project_id, app_);
  EXPECT_FALSE(owner->profile_id);
  EXPECT_EQ(run(db().get_trace_owner(Uuid::new_v4())).error().kind(), ApiError::Kind::NotFound);
}

TEST_P(TraceDbTest, CanonicalOutputSummariesSurviveCompletion) {
  const Uuid trace_id = trace();
  Json marker = Json::object();
  // This flag in the attributes decides whether a later completion may replace the span's output
  // summary.
  marker["_wexoTraceIo"]["outputCanonical"] = true;
  Json plain = Json::object();
  plain["_wexoTraceIo"]["outputCanonical"] = false;
  const Uuid canonical = Uuid::new_v4();
  const Uuid ordinary = Uuid::new_v4();
  for (const auto& [id, attributes] : {std::pair{canonical, marker}, std::pair{ordinary, plain}}) {
    NewTraceSpan span;
    span.id = id;
    span.trace_id = trace_id;
    span.name = "root";
    span.kind = "invocation";
    span.observation_type = "span";
    span.attributes = attributes;
    auto inserted = run(db().insert_trace_span(span));
    ASSERT_TRUE(inserted.has_value()) << inserted.error().debug();
    EXPECT_EQ(*inserted, id);
  }
  static constexpr sql::Statement seed =
      sql::Statement::both("UPDATE trace_spans SET output_summary = $2 WHERE id = $1");
  Json gateway_summary = Json::object();
  gateway_summary["text"] = "from gateway";
  // Both spans start with the same summary, written by SQL.
  exec(seed, canonical, gateway_summary);
  exec(seed, ordinary, gateway_summary);
  Json server_summary = Json::object();
  server_summary["text"] = "from server";
  // The canonical span is offered a new summary and must keep the old one. The ordinary span is
  // offered none and must lose what it had.
  ASSERT_TRUE(run(db().complete_trace_span(canonical, "completed", 5, server_summary, std::nullopt)).has_value());
  ASSERT_TRUE(run(db().complete_trace_span(ordinary, "completed", 6, std::nullopt, std::string("oops"))).has_value());
  auto spans = run(db().list_trace_spans(trace_id));
  ASSERT_TRUE(spans.has_value()) << spans.error().debug();
  ASSERT_EQ(spans->size(), 2u);
  for (const TraceSpanRow& span : *spans) {
    EXPECT_EQ(span.status, "completed");
    EXPECT_TRUE(span.completed_at);
    if (span.id == canonical) {
      ASSERT_TRUE(span.output_summary);
      EXPECT_EQ((*span.output_summary)["text"], "from gateway");
      EXPECT_EQ(span.duration_ms, 5);
    } else {
      EXPECT_FALSE(span.output_summary);
      EXPECT_EQ(span.error, "oops");
    }
    EXPECT_FALSE(span.parent_span_id);
    EXPECT_FALSE(span.model_parameters);
  }
}

TEST_P(TraceDbTest, AppOutcomeFollowsTheApplicationScores) {
  struct Case {
    std::string_view name;
    std::vector<std::pair<std::string, std::string>> scores;
    std::optional<std::string> outcome;
  };
  // One fail decides the outcome, even with other scores unknown or absent. Otherwise all three
  // names are needed: two passes and a notApplicable give pass, but two passes with
  // FRAME_PRESENTED absent give unknown. No scores at all give no outcome.
  const std::vector<Case> cases = {
      {"pass pass n/a",
       {{"OUTPUT_ACCEPTED", "pass"}, {"ACTION_APPLIED", "pass"}, {"FRAME_PRESENTED", "notApplicable"}},
       "pass"},
      {"three n/a",
       {{"OUTPUT_ACCEPTED", "notApplicable"},
        {"ACTION_APPLIED", "notApplicable"},
        {"FRAME_PRESENTED", "notApplicable"}},
       "notApplicable"},
      {"two pass", {{"OUTPUT_ACCEPTED", "pass"}, {"ACTION_APPLIED", "pass"}}, "unknown"},
      {"fail beats unknown", {{"OUTPUT_ACCEPTED", "unknown"}, {"ACTION_APPLIED", "fail"}}, "fail"},
      {"one fail", {{"FRAME_PRESENTED", "fail"}}, "fail"},
      {"none", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Uuid trace_id = trace();
    for (const auto& [name, outcome] : c.scores) score(trace_id, name, outcome);
    score(trace_id, "OUTPUT_ACCEPTED", "fail", "console");  // another source is ignored
    score(trace_id, "OTHER", "fail");                       // another name is ignored
    // The two extra fails exist in every case, so a pass or an empty outcome here shows that
    // neither was counted.
    EXPECT_EQ(only(trace_id).app_outcome, c.outcome);
  }
}

TEST_P(TraceDbTest, CursorPagesReturnEveryTraceOnceWhenTheyShareATime) {
  // With one creation time for all 250 rows, only the id can order them.
  for (int i = 0; i < 250; ++i) trace_at(Uuid::new_v4(), "2024-05-01T12:00:00.000Z", "2024-05-01T12:00:00Z");
  std::set<Uuid> seen;
  EndpointTraceFilter filter;
  filter.project_id = app_;
  filter.limit = 100;
  std::size_t pages = 0;
  for (;;) {
    auto page = list(filter);
    ++pages;
    for (const auto& row : page) EXPECT_TRUE(seen.insert(row.id).second);
    // A short page ends the loop: 100, 100 and 50 rows make three pages.
    if (page.size() < 100) break;
    // The cursor needs both parts. With the time alone, the next page would either repeat rows of
    // that time or skip the remaining ones.
    filter.before = TraceCursor{page.back().created_at, page.back().id};
    // Stops the loop if the cursor fails to advance and full pages keep coming.
    ASSERT_LT(pages, 5u);
  }
  EXPECT_EQ(seen.size(), 250u);
  EXPECT_EQ(pages, 3u);
}

TEST_P(TraceDbTest, TimeWindowIsHalfOpenAndQueryTimesAgree) {
  const Uuid at_noon = Uuid::new_v4();
  const Uuid later = Uuid::new_v4();
  trace_at(at_noon, "2024-05-01T12:00:00.000Z", "2024-05-01T12:00:00Z");
  trace_at(later, "2024-05-01T12:00:00.500Z", "2024-05-01T12:00:00.5Z");
  // %2B decodes to a plus sign, and 14:00 at +02:00 is 12:00 UTC. In the next query a bare plus
  // stands for a space, and the unknown key is ignored.
  auto offset = json::decode_query<api::TraceListQuery>("from=2024-05-01T14:00:00%2B02:00");
  auto spaced = json::decode_query<api::TraceListQuery>("from=2024-05-01+12:00:00Z&ignored=1");
  ASSERT_TRUE(offset.has_value()) << offset.error().detail();
  ASSERT_TRUE(spaced.has_value()) << spaced.error().detail();
  ASSERT_TRUE(offset->from && spaced->from);
  EXPECT_EQ(offset->from->at, spaced->from->at);
  EndpointTraceFilter from;
  from.from = offset->from->at;
  EndpointTraceFilter spaced_from;
  spaced_from.from = spaced->from->at;
  // The lower bound is inclusive: at_noon lies exactly on it and is listed together with the later
  // trace.
  EXPECT_EQ(list(from).size(), 2u);
  EXPECT_EQ(list(spaced_from).size(), 2u);
  EndpointTraceFilter to;
  to.to = offset->from->at;
  // The upper bound is exclusive, so noon itself is left out. One millisecond more lets at_noon in
  // but not the trace at 12:00:00.500.
  EXPECT_TRUE(list(to).empty());
  to.to = offset->from->at + std::chrono::milliseconds(1);
  auto first = list(to);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].id, at_noon);
  EndpointTraceFilter none;
  // An empty list of profiles matches nothing, unlike an absent one, which does not filter.
  none.profile_ids = std::vector<Uuid>{};
  EXPECT_TRUE(list(none).empty());
}

INSTANTIATE_TEST_SUITE_P(BothDialects, TraceDbTest, ::testing::Values(sql::Dialect::sqlite, sql::Dialect::postgres),
                         testing::dialect_name);

}  // namespace trace_db_test
}  // namespace wexo::server::db
