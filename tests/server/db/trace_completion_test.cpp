// The span's completion start and usage, the times traces store, and the start-up step that fails what an earlier run left
// pending, on both dialects.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <unordered_map>
#include <utility>

#include "common/json/reader.hpp"
#include "common/json/writer.hpp"
#include "common/sql/value.hpp"
#include "common/time/rfc3339.hpp"
#include "server/db/trace_rows.hpp"
#include "server/telemetry/trace_redaction.hpp"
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

  void exec(const std::string& text) {
    auto done = run(db().pool().execute(sql::Statement::both(text)));
    ASSERT_TRUE(done.has_value()) << done.error().debug();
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

// How an invocation's trace closes when the store refuses some of its writes: a usage it cannot
// hold still leaves the span's outcome stored, a refused span leaves the trace pending only when the
// trace waits for it, and every write reports what happened to it.
TEST_P(TraceCompletionTest, FinishingATraceStoresEachWriteTheStoreTakes) {
  const bool sqlite = GetParam() == sql::Dialect::sqlite;
  if (!sqlite) {
    exec(
        "CREATE FUNCTION refuse_span_write() RETURNS trigger LANGUAGE plpgsql AS "
        "$$ BEGIN RAISE EXCEPTION 'span write refused'; END $$");
  }
  // A trigger that refuses updates of trace_spans: of every column, or of those that set the usage.
  const auto refuse = [&](bool usage_only) {
    const std::string of = usage_only ? " OF usage" : "";
    exec(sqlite ? "CREATE TRIGGER refuse_span BEFORE UPDATE" + of +
                      " ON trace_spans BEGIN SELECT RAISE(ABORT, 'span write refused'); END"
                : "CREATE TRIGGER refuse_span BEFORE UPDATE" + of +
                      " ON trace_spans FOR EACH ROW EXECUTE FUNCTION refuse_span_write()");
  };
  enum class Refused { nothing, usage, span };
  struct Case {
    const char* name;
    Refused refused;
    bool trace_after_span;
    const char* span_status;  // as stored afterwards
    bool completion_stored;   // the usage and the completion start
    bool completion_ok, span_ok;
    std::optional<bool> trace_ok;  // none: the trace was not written
  };
  const Case cases[] = {
      {"all taken", Refused::nothing, false, "completed", true, true, true, true},
      {"all taken, trace after span", Refused::nothing, true, "completed", true, true, true, true},
      {"usage refused", Refused::usage, false, "completed", false, false, true, true},
      {"usage refused, trace after span", Refused::usage, true, "completed", false, false, true, true},
      {"span refused", Refused::span, false, "pending", false, false, false, true},
      {"span refused, trace after span", Refused::span, true, "pending", false, false, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Uuid request = pending_trace();
    if (c.refused != Refused::nothing) refuse(c.refused == Refused::usage);
    Json usage = Json::object();
    usage["total_tokens"] = json::json_unsigned(5);
    Json summary = Json::object();
    summary["choiceCount"] = json::json_unsigned(1);
    Json response = Json::object();
    response["id"] = "chatcmpl-1";
    const EndpointTraceOutcome outcome{.request_id = request,
                                       .completion_start_ms = 12,
                                       .usage = usage,
                                       .span_status = "completed",
                                       .duration_ms = 30,
                                       .output_summary = summary,
                                       .span_error = std::nullopt,
                                       .trace_status = "completed",
                                       .latency_ms = 31,
                                       .response = &response,
                                       .trace_error = std::nullopt,
                                       .trace_after_span = c.trace_after_span};
    const EndpointTraceWrites writes = run(db().finish_endpoint_trace(outcome));
    if (c.refused != Refused::nothing)
      exec(sqlite ? "DROP TRIGGER refuse_span" : "DROP TRIGGER refuse_span ON trace_spans");
    EXPECT_EQ(writes.span_completion.has_value(), c.completion_ok);
    EXPECT_EQ(writes.span.has_value(), c.span_ok);
    ASSERT_EQ(writes.trace.has_value(), c.trace_ok.has_value());
    if (c.trace_ok) {
      EXPECT_EQ(writes.trace->has_value(), *c.trace_ok);
    }
    const TraceSpanRow stored = span(request);
    EXPECT_EQ(stored.status, c.span_status);
    EXPECT_EQ(stored.completion_start_ms.has_value(), c.completion_stored);
    ASSERT_EQ(stored.usage.has_value(), c.completion_stored);
    if (c.completion_stored) {
      EXPECT_EQ(json::write_json(*stored.usage), R"({"total_tokens":5})");
    }
    if (c.span_ok) {
      EXPECT_EQ(stored.duration_ms, 30);
      ASSERT_TRUE(stored.output_summary);
      EXPECT_EQ(json::write_json(*stored.output_summary), R"({"choiceCount":1})");
      EXPECT_TRUE(stored.completed_at);
    }
    EXPECT_EQ(trace(request).status, c.trace_ok.value_or(false) ? "completed" : "pending");
  }
}

TEST_P(TraceCompletionTest, TheResponseAsWrittenIsStoredOnlyWhenRedactionLeavesItAsItIs) {
  Json plain = Json::object();
  plain["id"] = "chatcmpl-1";
  plain["usage"] = Json::object();
  plain["usage"]["total_tokens"] = json::json_unsigned(5);
  Json sensitive = plain;
  sensitive["api_key"] = "sk-upstream-secret-0123";
  sensitive["usage"]["authorization"] = "Bearer nested-secret-4567";
  struct Case {
    const char* name;
    const Json* response;
    bool redaction_changes;
  };
  const Case cases[] = {{"nothing to redact", &plain, false}, {"secrets in the response", &sensitive, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(telemetry::redaction_changes(*c.response, 0), c.redaction_changes);
    const Uuid request = pending_trace();
    // The text the caller is answered with, secrets and all.
    const std::string written = json::write_json(*c.response);
    const EndpointTraceOutcome outcome{.request_id = request,
                                       .span_status = "completed",
                                       .duration_ms = 3,
                                       .trace_status = "completed",
                                       .latency_ms = 4,
                                       .response = c.response,
                                       .response_text = &written};
    const EndpointTraceWrites writes = run(db().finish_endpoint_trace(outcome));
    ASSERT_TRUE(writes.trace && *writes.trace);
    const auto stored = trace(request).response;
    ASSERT_TRUE(stored);
    const std::string stored_text = json::write_json(*stored);
    EXPECT_EQ(stored_text, json::write_json(telemetry::redact_json_value(*c.response, 0)));
    EXPECT_EQ(stored_text == written, !c.redaction_changes);
    EXPECT_EQ(stored_text.find("upstream-secret"), std::string::npos);
    EXPECT_EQ(stored_text.find("nested-secret"), std::string::npos);
  }
}

// Opening an invocation's trace stores the trace and its root span together; when the store refuses
// one of them, the error is that row's own: a trace whose App does not exist is an invalid reference
// and stores nothing, a refused span is a database error and leaves its trace stored.
TEST_P(TraceCompletionTest, OpeningATraceReportsTheRowTheStoreRefused) {
  enum class Refused { nothing, trace, span_parent, span_type };
  struct Case {
    const char* name;
    Refused refused;
    std::optional<ApiError::Kind> error;  // none: opened
    bool trace_stored;
  };
  const Case cases[] = {
      {"both taken", Refused::nothing, std::nullopt, true},
      {"unknown App", Refused::trace, ApiError::Kind::Invalid, false},
      {"unknown parent span", Refused::span_parent, ApiError::Kind::Database, true},
      {"unknown observation type", Refused::span_type, ApiError::Kind::Database, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewEndpointTrace t;
    t.request_id = Uuid::new_v4();
    t.project_id = c.refused == Refused::trace ? Uuid::new_v4() : app_;
    t.operation = "chat.completions";
    t.request = Json::object();
    t.request["model"] = "helper";
    NewTraceSpan root{.id = t.request_id,
                      .name = "agent.invoke",
                      .kind = "provider",
                      .observation_type = c.refused == Refused::span_type ? "bogus" : "generation"};
    if (c.refused == Refused::span_parent) root.parent_span_id = Uuid::new_v4();
    root.attributes["version"] = json::json_unsigned(1);
    const auto opened = run(db().open_endpoint_trace(t, root));
    ASSERT_EQ(opened.has_value(), !c.error.has_value());
    if (c.error) {
      EXPECT_EQ(opened.error().kind(), *c.error) << opened.error().debug();
    }
    EndpointTraceFilter filter;
    filter.request_id = t.request_id;
    auto traces = run(db().list_endpoint_traces(filter));
    ASSERT_TRUE(traces);
    ASSERT_EQ(traces->size(), c.trace_stored ? 1u : 0u);
    if (!c.trace_stored) continue;
    EXPECT_EQ((*traces)[0].status, "pending");
    auto spans = run(db().list_trace_spans((*traces)[0].id));
    ASSERT_TRUE(spans);
    ASSERT_EQ(spans->size(), c.error ? 0u : 1u);
    if (c.error) continue;
    EXPECT_EQ((*traces)[0].id, *opened);
    EXPECT_EQ((*spans)[0].id, t.request_id);
    EXPECT_EQ((*spans)[0].status, "pending");
    EXPECT_EQ((*spans)[0].observation_type, "generation");
    EXPECT_EQ(json::write_json((*spans)[0].attributes), R"({"version":1})");
  }
}

// A root span whose attributes mark its output summary canonical (the gateway's own report) keeps
// that summary when the trace finishes, with or without a completion; any other span takes the
// Server's, also when the attributes name the marker only in a value or set it to something else.
TEST_P(TraceCompletionTest, FinishingATraceKeepsACanonicalOutputSummary) {
  const auto parsed = [](const char* text) {
    auto value = json::read_json(text);
    EXPECT_TRUE(value) << text;
    return value ? *value : Json::object();
  };
  struct Case {
    const char* attributes;
    bool with_completion;
    bool kept;
  };
  const Case cases[] = {
      {R"({"_wexoTraceIo":{"outputCanonical":true}})", false, true},
      {R"({"_wexoTraceIo":{"outputCanonical":true}})", true, true},
      {R"({"version":1,"_wexoTraceIo":{"inputCanonical":false,"outputCanonical":true}})", true, true},
      {R"({"_wexoTraceIo":{"outputCanonical":false}})", true, false},
      {R"({"_wexoTraceIo":{"outputCanonical":"true"}})", false, false},
      {R"({"outputCanonical":true})", true, false},
      {R"({"note":"_wexoTraceIo.outputCanonical"})", false, false},
      {R"({"version":1})", true, false},
      {"{}", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.attributes) + (c.with_completion ? " with a completion" : ""));
    NewEndpointTrace t;
    t.request_id = Uuid::new_v4();
    t.project_id = app_;
    t.operation = "chat.completions";
    t.request = Json::object();
    NewTraceSpan root{.id = t.request_id, .name = "agent.invoke", .kind = "provider", .observation_type = "generation"};
    root.attributes = parsed(c.attributes);
    auto opened = run(db().open_endpoint_trace(t, root));
    ASSERT_TRUE(opened) << opened.error().debug();
    trace_ids_[t.request_id] = *opened;
    // The gateway's summary, as its upload stores it.
    auto seeded = run(db().pool().execute("UPDATE trace_spans SET output_summary = $2 WHERE id = $1",
                                          sql::make_params(t.request_id, parsed(R"({"text":"from gateway"})"))));
    ASSERT_TRUE(seeded) << seeded.error().debug();
    Json usage = Json::object();
    usage["total_tokens"] = json::json_unsigned(5);
    EndpointTraceOutcome outcome{.request_id = t.request_id,
                                 .span_status = "completed",
                                 .duration_ms = 3,
                                 .output_summary = parsed(R"({"text":"from server"})"),
                                 .trace_status = "completed",
                                 .latency_ms = 4};
    if (c.with_completion) outcome.usage = usage;
    const EndpointTraceWrites writes = run(db().finish_endpoint_trace(outcome));
    ASSERT_TRUE(writes.span && writes.trace && *writes.trace);
    const TraceSpanRow stored = span(t.request_id);
    EXPECT_EQ(stored.status, "completed");
    ASSERT_TRUE(stored.output_summary);
    EXPECT_EQ(json::write_json(*stored.output_summary),
              c.kept ? R"({"text":"from gateway"})" : R"({"text":"from server"})");
    EXPECT_EQ(stored.usage.has_value(), c.with_completion);
  }
}

// The times a trace and its root span store: on SQLite the text strftime('%Y-%m-%dT%H:%M:%fZ', 'now')
// gives (milliseconds, truncated), read between the clock before and after the write, the same for
// the rows opened or completed together; on PostgreSQL the instant, read back as a Timestamp.
TEST_P(TraceCompletionTest, TracesAndSpansStoreTheTimeOfTheirWrites) {
  const bool sqlite = GetParam() == sql::Dialect::sqlite;
  const auto clock = [] { return std::chrono::time_point_cast<Timestamp::duration>(std::chrono::system_clock::now()); };
  // The stored text of `column` of the trace and of its span, on SQLite.
  const auto stored_times = [&](const Uuid& request, const char* column) {
    const std::string sql = std::string("SELECT t.") + column + ", s." + column +
                            " FROM endpoint_traces t JOIN trace_spans s ON s.trace_id = t.id WHERE t.request_id = $1";
    auto rows = run(db().pool().query(sql, sql::make_params(request)));
    EXPECT_TRUE(rows && rows->size() == 1);
    std::pair<std::string, std::string> texts;
    if (!rows || rows->size() != 1) return texts;
    texts.first = (*rows)[0].at<std::string>(0).value_or("");
    texts.second = (*rows)[0].at<std::string>(1).value_or("");
    return texts;
  };
  // `text` is a stored time between `before` and `after`.
  const auto expect_between = [](const std::string& text, Timestamp before, Timestamp after) {
    ASSERT_EQ(text.size(), 24u) << text;
    EXPECT_EQ(text.substr(10, 1), "T");
    EXPECT_EQ(text.substr(19, 1), ".");
    EXPECT_EQ(text.back(), 'Z');
    EXPECT_GE(text, format_sqlite_time(before));
    EXPECT_LE(text, format_sqlite_time(after));
    Timestamp read;
    ASSERT_TRUE(sql::parse_sqlite_timestamp(text, read)) << text;
    EXPECT_EQ(format_sqlite_time(read), text);
  };
  enum class Path { opened_and_finished, written_apart };
  for (const Path path : {Path::opened_and_finished, Path::written_apart}) {
    SCOPED_TRACE(path == Path::opened_and_finished ? "opened and finished" : "written apart");
    const Timestamp before_open = clock();
    Uuid request;
    if (path == Path::opened_and_finished) {
      NewEndpointTrace t;
      t.request_id = Uuid::new_v4();
      t.project_id = app_;
      t.operation = "chat.completions";
      t.request = Json::object();
      NewTraceSpan root{
          .id = t.request_id, .name = "agent.invoke", .kind = "provider", .observation_type = "generation"};
      auto opened = run(db().open_endpoint_trace(t, root));
      ASSERT_TRUE(opened) << opened.error().debug();
      trace_ids_[t.request_id] = *opened;
      request = t.request_id;
    } else {
      request = pending_trace();
    }
    const Timestamp after_open = clock();
    const Timestamp before_finish = clock();
    if (path == Path::opened_and_finished) {
      Json usage = Json::object();
      usage["total_tokens"] = json::json_unsigned(5);
      const EndpointTraceOutcome outcome{.request_id = request,
                                         .completion_start_ms = 2,
                                         .usage = usage,
                                         .span_status = "completed",
                                         .duration_ms = 3,
                                         .trace_status = "completed",
                                         .latency_ms = 4};
      const EndpointTraceWrites writes = run(db().finish_endpoint_trace(outcome));
      ASSERT_TRUE(writes.span && writes.trace && *writes.trace);
    } else {
      ASSERT_TRUE(run(db().complete_trace_span(request, "completed", 3, Json::object(), std::nullopt)));
      ASSERT_TRUE(run(db().complete_endpoint_trace(request, "completed", 4, Json::object(), std::nullopt)));
    }
    const Timestamp after_finish = clock();

    const TraceSpanRow stored_span = span(request);
    const EndpointTraceListRow stored_trace = trace(request);
    ASSERT_TRUE(stored_span.completed_at && stored_trace.completed_at);
    // PostgreSQL keeps microseconds, SQLite milliseconds (truncated).
    const auto floor_ms = [](Timestamp at) { return from_unix_ms(to_unix_ms(at)); };
    for (const Timestamp created : {stored_trace.created_at, stored_span.created_at}) {
      EXPECT_GE(created, floor_ms(before_open));
      EXPECT_LE(created, after_open);
    }
    for (const Timestamp completed : {*stored_trace.completed_at, *stored_span.completed_at}) {
      EXPECT_GE(completed, floor_ms(before_finish));
      EXPECT_LE(completed, after_finish);
    }
    if (!sqlite) continue;
    const auto created = stored_times(request, "created_at");
    const auto completed = stored_times(request, "completed_at");
    expect_between(created.first, before_open, after_open);
    expect_between(created.second, before_open, after_open);
    expect_between(completed.first, before_finish, after_finish);
    expect_between(completed.second, before_finish, after_finish);
    if (path == Path::opened_and_finished) {
      EXPECT_EQ(created.first, created.second);
      EXPECT_EQ(completed.first, completed.second);
    }
  }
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

// The mark of an answered call whose completion was not stored: a pending trace, or one a start
// failed as stopped, takes its text; a finished one keeps its outcome; an unknown request changes
// nothing.
TEST_P(TraceCompletionTest, AnAnsweredCallsTraceIsMarkedSoWhetherPendingOrFailedAtStart) {
  const std::string answered(kAnsweredUnstoredTraceError);
  const Uuid pending = pending_trace();
  const Uuid failed_at_start = pending_trace();
  const Uuid span_completed = pending_trace();
  ASSERT_TRUE(run(db().complete_trace_span(span_completed, "completed", 5, Json::object(), std::nullopt)));
  const Uuid completed = pending_trace();
  ASSERT_TRUE(run(db().complete_trace_span(completed, "completed", 5, Json::object(), std::nullopt)));
  ASSERT_TRUE(run(db().complete_endpoint_trace(completed, "completed", 5, Json::object(), std::nullopt)));
  // A start in between fails every pending one as stopped.
  const Uuid later = pending_trace();
  auto marked_pending = run(db().mark_answered_unstored_trace(pending));
  ASSERT_TRUE(marked_pending) << marked_pending.error().debug();
  EXPECT_EQ(*marked_pending, trace(pending).id);
  ASSERT_TRUE(run(db().fail_unfinished_traces()));

  const std::pair<Uuid, bool> marks[] = {
      {failed_at_start, true}, {span_completed, true}, {later, true}, {completed, false}, {Uuid::new_v4(), false}};
  for (const auto& [request, changes] : marks) {
    auto marked = run(db().mark_answered_unstored_trace(request));
    ASSERT_TRUE(marked) << marked.error().debug();
    EXPECT_EQ(marked->has_value(), changes) << request.to_string();
  }
  for (const Uuid& request : {pending, failed_at_start, span_completed, later}) {
    SCOPED_TRACE(request.to_string());
    EXPECT_EQ(trace(request).status, "failed");
    EXPECT_EQ(trace(request).error, answered);
    EXPECT_TRUE(trace(request).completed_at);
    EXPECT_EQ(span(request).status, request == span_completed ? "completed" : "failed");
    if (request != span_completed) {
      EXPECT_EQ(span(request).error, answered);
    }
  }
  EXPECT_EQ(trace(completed).status, "completed");
  EXPECT_FALSE(trace(completed).error);
  EXPECT_EQ(span(completed).status, "completed");
  auto found = run(db().trace_id_of_request(completed));
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, trace(completed).id);
  EXPECT_EQ(*run(db().trace_id_of_request(Uuid::new_v4())), std::nullopt);
}

WEXO_INSTANTIATE_DIALECTS(TraceCompletionTest);

}  // namespace trace_completion_test
}  // namespace wexo::server::db
