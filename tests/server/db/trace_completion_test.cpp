// The span's completion start and usage, and the start-up step that fails what an earlier run left
// pending, on both dialects.
#include <gtest/gtest.h>

#include <unordered_map>

#include "common/json/writer.hpp"
#include "server/db/trace_rows.hpp"
#include "tests/server/db/migrated_database.hpp"

namespace wexo::server::db {
namespace trace_completion_test {

class TraceCompletionTest : public testing::MigratedDatabaseTest {
 protected:
  void SetUp() override {
    MigratedDatabaseTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    app_ = add_app("app-one");
  }

  // A pending trace with its pending root span (id = request id); returns the request id.
  Uuid pending_trace() {
    NewEndpointTrace t;
    t.request_id = Uuid::new_v4();
    t.project_id = app_;
    t.operation = "chat.completions";
    t.request = Json::object();
    auto trace_id = run(db().insert_endpoint_trace(t));
    EXPECT_TRUE(trace_id) << trace_id.error().debug();
    NewTraceSpan span{.id = t.request_id,
                      .trace_id = *trace_id,
                      .name = "agent.invoke",
                      .kind = "provider",
                      .observation_type = "generation"};
    EXPECT_TRUE(run(db().insert_trace_span(span)));
    trace_ids_[t.request_id] = *trace_id;
    return t.request_id;
  }
  TraceSpanRow span(const Uuid& request_id) {
    auto spans = run(db().list_trace_spans(trace_ids_[request_id]));
    EXPECT_TRUE(spans && spans->size() == 1);
    return spans && !spans->empty() ? (*spans)[0] : TraceSpanRow{};
  }
  EndpointTraceListRow trace(const Uuid& request_id) {
    EndpointTraceFilter filter;
    filter.request_id = request_id;
    auto rows = run(db().list_endpoint_traces(filter));
    EXPECT_TRUE(rows && rows->size() == 1);
    return rows && !rows->empty() ? (*rows)[0] : EndpointTraceListRow{};
  }

  Uuid app_;
  std::unordered_map<Uuid, Uuid> trace_ids_;
};

TEST_P(TraceCompletionTest, SpanCompletionSetsOnlyWhatIsGiven) {
  const Uuid request = pending_trace();
  Json usage = Json::object();
  usage["total_tokens"] = json::json_unsigned(7);
  usage["authorization"] = "Bearer kept-as-given";
  ASSERT_TRUE(run(db().update_span_completion(request, std::nullopt, std::nullopt)));
  EXPECT_FALSE(span(request).completion_start_ms);
  EXPECT_FALSE(span(request).usage);
  ASSERT_TRUE(run(db().update_span_completion(request, 120, std::nullopt)));
  EXPECT_EQ(span(request).completion_start_ms, 120);
  EXPECT_FALSE(span(request).usage);
  ASSERT_TRUE(run(db().update_span_completion(request, std::nullopt, usage)));
  EXPECT_EQ(span(request).completion_start_ms, 120);
  ASSERT_TRUE(span(request).usage);
  EXPECT_EQ(json::write_json(*span(request).usage), R"({"authorization":"Bearer kept-as-given","total_tokens":7})");
  // An unknown span changes nothing and is no error.
  EXPECT_TRUE(run(db().update_span_completion(Uuid::new_v4(), 1, usage)));
}

TEST_P(TraceCompletionTest, PendingTracesAndTheirPendingSpansAreFailedAtStart) {
  const Uuid pending = pending_trace();
  const Uuid completed = pending_trace();
  ASSERT_TRUE(run(db().complete_trace_span(completed, "completed", 5, Json::object(), std::nullopt)));
  ASSERT_TRUE(run(db().complete_endpoint_trace(completed, "completed", 5, Json::object(), std::nullopt)));
  const Uuid timed_out = pending_trace();
  ASSERT_TRUE(
      run(db().complete_trace_span(timed_out, "failed", 5, std::nullopt, std::string("agent request timed out"))));
  ASSERT_TRUE(run(
      db().complete_endpoint_trace(timed_out, "timed_out", 5, std::nullopt, std::string("agent request timed out"))));

  ASSERT_TRUE(run(db().fail_unfinished_traces()));
  EXPECT_EQ(trace(pending).status, "failed");
  EXPECT_EQ(trace(pending).error, "the Server stopped before the invocation finished");
  EXPECT_TRUE(trace(pending).completed_at);
  EXPECT_EQ(span(pending).status, "failed");
  EXPECT_EQ(span(pending).error, "the Server stopped before the invocation finished");
  EXPECT_EQ(trace(completed).status, "completed");
  EXPECT_FALSE(trace(completed).error);
  EXPECT_EQ(span(completed).status, "completed");
  EXPECT_EQ(trace(timed_out).status, "timed_out");
  EXPECT_EQ(span(timed_out).error, "agent request timed out");
  // Nothing is left to fail a second time.
  ASSERT_TRUE(run(db().fail_unfinished_traces()));
  EXPECT_EQ(trace(completed).status, "completed");
}

WEXO_INSTANTIATE_DIALECTS(TraceCompletionTest);

}  // namespace trace_completion_test
}  // namespace wexo::server::db
