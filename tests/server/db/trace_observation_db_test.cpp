// Observation upserts, the root span of a request and the root span updates of gateway telemetry,
// on both dialects.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/json/writer.hpp"
#include "server/db/database.hpp"
#include "tests/server/db/trace_observation_fixture.hpp"

namespace wexo::server::db {
namespace trace_observation_db_test {

using testing::TraceObservationTest;

// Covers repeated writes of one observation, the choice of a request's root span, and the
// provider, usage and summary changes made to that span. stage_under builds a completed
// observation that the upsert test then varies. The fixture's traced_request writes a trace and,
// by default, a root span whose id is the request id, which is why tests read the root with
// span(trace_id, request). Changes go in by request id through the update methods, or as a batch
// through write_trace_telemetry with a root looked up beforehand. refuse_span_updates is called
// only after a test's setup, since span updates fail from then on.
TraceObservation stage_under(const Uuid& trace_id, const Uuid& parent, const Uuid& id) {
  TraceObservation o;
  o.id = id;
  o.trace_id = trace_id;
  o.parent_span_id = parent;
  o.name = "Decode";
  o.kind = "provider_stage";
  o.observation_type = "span";
  o.status = "completed";
  o.provider_key = "p1";
  o.duration_ms = 10;
  o.attributes["stage"] = "Decode";
  o.error = "first";
  return o;
}

TEST_P(TraceObservationTest, AReSentObservationOverwritesItsDetailsAndAnotherIdentityIsRefused) {
  const Uuid request = Uuid::new_v4();
  const Uuid trace_id = traced_request(request);
  const Uuid other_trace = traced_request(Uuid::new_v4());
  const Uuid id = Uuid::new_v4();
  // The request id serves as the parent here because the root span has the same id.
  ASSERT_TRUE(run(db().insert_trace_observation(stage_under(trace_id, request, id))).has_value());
  auto first = span(trace_id, id);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, "completed");
  EXPECT_TRUE(first->completed_at);
  // Created and completed by the same write, at the same time.
  EXPECT_EQ(first->completed_at, first->created_at);

  // Id, trace, parent, name, kind and type stay equal, so this counts as the same observation and
  // its other fields are overwritten.
  TraceObservation again = stage_under(trace_id, request, id);
  again.status = "failed";
  again.provider_key = "p2";
  again.model = "m2";
  again.duration_ms = 20;
  again.attributes = Json::object();
  again.attributes["stage"] = "again";
  again.error = "Bearer secret-value";
  ASSERT_TRUE(run(db().insert_trace_observation(again)).has_value());
  auto second = span(trace_id, id);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->status, "failed");
  EXPECT_EQ(second->provider_key, "p2");
  EXPECT_EQ(second->model, "m2");
  EXPECT_EQ(second->duration_ms, 20);
  EXPECT_EQ(json::write_json(second->attributes), R"({"stage":"again"})");
  // Redaction applies to the overwriting write too, not just to the first insert.
  EXPECT_EQ(second->error, "[REDACTED sensitive trace error]");
  EXPECT_TRUE(second->completed_at);
  // The overwrite keeps the creation time of the first write.
  EXPECT_EQ(second->created_at, first->created_at);

  struct Case {
    std::string_view what;
    void (*change)(TraceObservation&, const Uuid& other_trace);
  };
  // Each case changes part of the identity under the same id. The trace case also drops the
  // parent, since that span belongs to the first trace.
  const Case cases[] = {
      {"kind", [](TraceObservation& o, const Uuid&) { o.kind = "delivery"; }},
      {"name", [](TraceObservation& o, const Uuid&) { o.name = "Prefill"; }},
      {"type", [](TraceObservation& o, const Uuid&) { o.observation_type = "event"; }},
      {"no parent", [](TraceObservation& o, const Uuid&) { o.parent_span_id.reset(); }},
      {"trace",
       [](TraceObservation& o, const Uuid& t) {
         o.trace_id = t;
         o.parent_span_id.reset();
       }},
  };
  for (const Case& c : cases) {
    TraceObservation other = stage_under(trace_id, request, id);
    // These values differ from the stored failed and 20, so a refused write that still changed the
    // row would show below.
    other.status = "pending";
    other.duration_ms = 99;
    c.change(other, other_trace);
    auto refused = run(db().insert_trace_observation(other));
    ASSERT_FALSE(refused.has_value()) << c.what;
    EXPECT_EQ(refused.error().kind(), ApiError::Kind::Invalid) << c.what;
    EXPECT_EQ(refused.error().display(), "trace observation ID conflicts with an existing observation") << c.what;
    auto kept = span(trace_id, id);
    ASSERT_TRUE(kept) << c.what;
    EXPECT_EQ(kept->status, "failed") << c.what;
    EXPECT_EQ(kept->duration_ms, 20) << c.what;
    EXPECT_EQ(kept->kind, "provider_stage") << c.what;
    EXPECT_EQ(kept->completed_at, second->completed_at) << c.what;
  }
  // The refused trace case must not have left a new span in the other trace either.
  EXPECT_TRUE(spans(other_trace).size() == 1u) << "only the other trace's root span";

  TraceObservation pending = stage_under(trace_id, request, id);
  // Going back to pending clears the completion time, and the absent duration replaces the stored
  // 20 instead of keeping it.
  pending.status = "pending";
  pending.duration_ms.reset();
  ASSERT_TRUE(run(db().insert_trace_observation(pending)).has_value());
  auto reopened = span(trace_id, id);
  ASSERT_TRUE(reopened);
  EXPECT_EQ(reopened->status, "pending");
  EXPECT_FALSE(reopened->completed_at);
  EXPECT_FALSE(reopened->duration_ms);

  // Parentless observations match each other too.
  const Uuid loose = Uuid::new_v4();
  // In SQL, NULL = NULL is not true, so a plain comparison of parents would refuse the second
  // write of this observation.
  TraceObservation parentless = stage_under(trace_id, request, loose);
  parentless.parent_span_id.reset();
  ASSERT_TRUE(run(db().insert_trace_observation(parentless)).has_value());
  parentless.status = "failed";
  ASSERT_TRUE(run(db().insert_trace_observation(parentless)).has_value());
  EXPECT_EQ(span(trace_id, loose)->status, "failed");
}

TEST_P(TraceObservationTest, TheRootSpanIsTheFirstParentlessSpanByTimeThenId) {
  const Uuid request = Uuid::new_v4();
  // Without a root span the lookup still finds the trace: it has no parent to offer, and the
  // provider key and capability come from the trace itself.
  const Uuid trace_id = traced_request(request, false);
  auto bare = run(db().find_trace_root_span(request));
  ASSERT_TRUE(bare.has_value()) << bare.error().debug();
  ASSERT_TRUE(*bare);
  EXPECT_EQ((*bare)->trace_id, trace_id);
  EXPECT_FALSE((*bare)->parent_span_id);
  EXPECT_EQ((*bare)->provider_key, "trace-provider");
  EXPECT_EQ((*bare)->capability_kind, "chat");
  EXPECT_FALSE((*bare)->model);

  const Uuid low = Uuid::parse("00000000-0000-4000-8000-000000000001").value();
  const Uuid high = Uuid::parse("ffffffff-0000-4000-8000-000000000001").value();
  // This span has the smallest id but the latest time, so picking it would mean that ids were
  // compared before times.
  const Uuid later = Uuid::parse("00000000-0000-4000-8000-000000000000").value();
  const Timestamp at = from_unix_ms(1'700'000'000'000);
  // The insertion order is high, later, low, so the expected low cannot result from taking the
  // first row written.
  parentless_span_at(trace_id, high, at);
  parentless_span_at(trace_id, later, at + std::chrono::milliseconds(5));
  parentless_span_at(trace_id, low, at);
  auto found = run(db().find_trace_root_span(request));
  ASSERT_TRUE(found.has_value() && *found);
  // The lookup hands the root span's id back as parent_span_id.
  EXPECT_EQ((*found)->parent_span_id, low);
  ASSERT_TRUE(run(db().update_root_span_usage(request, 7, std::nullopt, std::nullopt)).has_value());
  // The usage update must choose the same root as the lookup. The span high, with an equal time,
  // stays untouched.
  EXPECT_EQ(span(trace_id, low)->completion_start_ms, 7);
  EXPECT_FALSE(span(trace_id, high)->completion_start_ms);

  auto unknown = run(db().find_trace_root_span(Uuid::new_v4()));
  // An unknown request is not an error: the result has a value, and that value is an empty
  // optional.
  ASSERT_TRUE(unknown.has_value());
  EXPECT_FALSE(*unknown);
}

TEST_P(TraceObservationTest, ProviderUpdatesReachTraceAndRootSpanTogether) {
  const Uuid request = Uuid::new_v4();
  const Uuid trace_id = traced_request(request);
  ASSERT_TRUE(run(db().update_trace_provider(request, "gw-key", "tool", std::nullopt)).has_value());
  EXPECT_EQ(trace_provider(trace_id), "gw-key|tool");
  auto root = span(trace_id, request);
  EXPECT_EQ(root->provider_key, "gw-key");
  EXPECT_EQ(root->capability_kind, "tool");
  // An absent model leaves the root span's model as it was, while the provider key and capability
  // are replaced.
  EXPECT_EQ(root->model, "root-model");
  ASSERT_TRUE(run(db().update_trace_provider(request, "gw-key", "chat", std::string("m-2"))).has_value());
  EXPECT_EQ(span(trace_id, request)->model, "m-2");
  EXPECT_TRUE(run(db().update_trace_provider(Uuid::new_v4(), "k", "chat", std::nullopt)).has_value());

  // A root span write that fails rolls the trace's change back.
  refuse_span_updates();
  auto failed = run(db().update_trace_provider(request, "other-key", "embedding", std::nullopt));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), ApiError::Kind::Database);
  // The trace still shows the values of the last successful update, so neither other-key nor
  // embedding was kept once the span write failed.
  EXPECT_EQ(trace_provider(trace_id), "gw-key|chat");
}

TEST_P(TraceObservationTest, RootUsageKeepsWhatIsNotGiven) {
  const Uuid request = Uuid::new_v4();
  const Uuid trace_id = traced_request(request);
  ASSERT_TRUE(run(db().update_root_span_usage(request, std::nullopt, std::nullopt, std::nullopt)).has_value());
  auto untouched = span(trace_id, request);
  // With nothing given, SQLite leaves the usage NULL while PostgreSQL stores an empty object.
  if (dialect() == sql::Dialect::sqlite) {
    EXPECT_FALSE(untouched->usage);
  } else {
    ASSERT_TRUE(untouched->usage);
    EXPECT_EQ(json::write_json(*untouched->usage), "{}");
  }
  ASSERT_TRUE(run(db().update_root_span_usage(request, 900, std::nullopt, 5)).has_value());
  // The two updates add up: the first gives start 900 and 5 output tokens, the second only 10
  // input tokens, and all three must be there afterwards.
  ASSERT_TRUE(run(db().update_root_span_usage(request, std::nullopt, 10, std::nullopt)).has_value());
  auto root = span(trace_id, request);
  EXPECT_EQ(root->completion_start_ms, 900);
  ASSERT_TRUE(root->usage);
  EXPECT_EQ(json::write_json(*root->usage), R"({"inputTokens":10,"outputTokens":5})");
  ASSERT_TRUE(run(db().update_root_span_usage(request, 12, 11, 6)).has_value());
  root = span(trace_id, request);
  // A given value replaces the stored one, so the start goes from 900 to 12 and the token counts
  // are not summed.
  EXPECT_EQ(root->completion_start_ms, 12);
  EXPECT_EQ(json::write_json(*root->usage), R"({"inputTokens":11,"outputTokens":6})");
  EXPECT_TRUE(run(db().update_root_span_usage(Uuid::new_v4(), 1, 1, 1)).has_value());
}

TEST_P(TraceObservationTest, AUsageChangeWithoutValuesWritesNoRowOnSqlite) {
  const Uuid request = Uuid::new_v4();
  const Uuid trace_id = traced_request(request);
  auto root = run(db().find_trace_root_span(request));
  ASSERT_TRUE(root.has_value() && *root);
  // From here a write that updates the span fails, so success shows that the row was not updated.
  // The root has to be set up before this.
  refuse_span_updates();
  // SQLite keeps every column of such a change, so the root span's row is left alone; PostgreSQL
  // stores {} for the missing usage and so updates it.
  const std::vector<TraceTelemetryWrite> without_values{{RootSpanUsageChange{}}};
  auto written = run(db().write_trace_telemetry(**root, without_values));
  if (dialect() == sql::Dialect::sqlite) {
    EXPECT_TRUE(written.has_value()) << written.error().debug();
    EXPECT_FALSE(span(trace_id, request)->usage);
  } else {
    EXPECT_FALSE(written.has_value());
  }
  // Any one value updates the row, on both.
  for (const RootSpanUsageChange& change :
       {RootSpanUsageChange{.completion_start_ms = 5}, RootSpanUsageChange{.input_tokens = 3},
        RootSpanUsageChange{.output_tokens = 4}}) {
    const std::vector<TraceTelemetryWrite> with_value{{change}};
    // Each change carries a single value, so this fails only if that value alone is enough to
    // cause an update.
    EXPECT_FALSE(run(db().write_trace_telemetry(**root, with_value)).has_value());
  }
}

TEST_P(TraceObservationTest, RootSummariesMergeTheirFlagsAndAreRedacted) {
  const Uuid request = Uuid::new_v4();
  const Uuid trace_id = traced_request(request);
  static constexpr sql::Statement seed =
      sql::Statement::both("UPDATE trace_spans SET input_summary = $2, attributes = $3 WHERE id = $1");
  // The stored attributes hold a key beside the flags, an input flag and an unrelated key among
  // the flags. All of them must survive an update that names only output flags.
  Json attributes = Json::object();
  attributes["keep"] = "me";
  attributes["_wexoTraceIo"]["inputCanonical"] = false;
  attributes["_wexoTraceIo"]["other"] = 1;
  exec(seed, request, Json("old input"), attributes);

  Json flags = Json::object();
  flags["outputCanonical"] = true;
  flags["outputTruncated"] = false;
  // The absent input summary keeps the old one, while the given output summary is redacted before
  // it is stored.
  ASSERT_TRUE(run(db().update_root_trace_summaries(request, std::nullopt, Json("Bearer x"), flags)).has_value());
  auto root = span(trace_id, request);
  EXPECT_EQ(json::write_json(*root->input_summary), R"("old input")");
  EXPECT_EQ(json::write_json(*root->output_summary), R"("[REDACTED sensitive value]")");
  // The expected text has its keys in sorted order, not in the order they were set: keep was set
  // first but comes last.
  EXPECT_EQ(json::write_json(root->attributes),
            R"({"_wexoTraceIo":{"inputCanonical":false,"other":1,"outputCanonical":true,"outputTruncated":false},)"
            R"("keep":"me"})");

  // The Server's own completion keeps the gateway's output.
  ASSERT_TRUE(run(db().complete_trace_span(request, "completed", 3, Json("server output"), std::nullopt)).has_value());
  EXPECT_EQ(json::write_json(*span(trace_id, request)->output_summary), R"("[REDACTED sensitive value]")");

  // A null summary is a value too.
  Json input_flags = Json::object();
  input_flags["inputCanonical"] = true;
  input_flags["inputTruncated"] = true;
  // Json(nullptr) is a given value and replaces the old input, whereas std::nullopt for the output
  // means no change. The row therefore has a summary, and that summary is JSON null.
  ASSERT_TRUE(run(db().update_root_trace_summaries(request, Json(nullptr), std::nullopt, input_flags)).has_value());
  root = span(trace_id, request);
  ASSERT_TRUE(root->input_summary);
  EXPECT_TRUE(root->input_summary->is_null());
  EXPECT_EQ(
      json::write_json(root->attributes["_wexoTraceIo"]),
      R"({"inputCanonical":true,"inputTruncated":true,"other":1,"outputCanonical":true,"outputTruncated":false})");
  EXPECT_TRUE(run(db().update_root_trace_summaries(Uuid::new_v4(), Json(1), Json(2), flags)).has_value());
}

// On SQLite the flags merge into the root span's attributes as the patch {"_wexoTraceIo": flags}:
// the attributes come out as the text json_patch(attributes, json_object('_wexoTraceIo',
// json(flags))) gives, through each of the three ways a summaries change is bound.
TEST_P(TraceObservationTest, TheFlagsPatchTheAttributesAsTheirObjectWouldOnSqlite) {
  if (dialect() != sql::Dialect::sqlite) GTEST_SKIP() << "the patch is SQLite's own";
  // The starting points differ in what the flags meet: no such key, an object to merge into, or a
  // number or null that the flags object has to replace.
  const std::vector<std::string> attributes = {
      "{}",
      R"({"keep":"me"})",
      R"({"_wexoTraceIo":{"inputCanonical":false,"other":1},"keep":"me"})",
      R"({"_wexoTraceIo":5,"z":[1,2.5,"\u00e9\n",true]})",
      R"({"a":{"b":{"c":null}},"_wexoTraceIo":null,"…":"<more fields>"})",
  };
  std::vector<Json> flag_sets;
  flag_sets.push_back(Json::object());
  flag_sets.back()["outputCanonical"] = true;
  flag_sets.back()["outputTruncated"] = false;
  flag_sets.push_back(flag_sets.back());
  flag_sets.back()["inputCanonical"] = true;
  flag_sets.back()["inputTruncated"] = true;
  // An empty patch still matters: it turns an absent or non-object value into an empty object.
  flag_sets.push_back(Json::object());
  flag_sets.push_back(Json::object());
  flag_sets.back()["note"] = "a\"b\u00e9\n";
  flag_sets.back()["n"] = 1.5;
  // A null in a merge patch removes the key. Applied to {"inputCanonical":false,"other":1}, this
  // set drops other, keeps inputCanonical and adds note and n.
  flag_sets.back()["other"] = nullptr;
  static constexpr sql::Statement seed = sql::Statement::both("UPDATE trace_spans SET attributes = $2 WHERE id = $1");
  static constexpr sql::Statement stored = sql::Statement::both("SELECT attributes FROM trace_spans WHERE id = $1");
  static constexpr sql::Statement patched =
      sql::Statement::both("SELECT json_patch($1, json_object('_wexoTraceIo', json($2)))");
  for (const std::string& before : attributes) {
    for (const Json& flags : flag_sets) {
      const std::string flags_text = json::write_json(flags);
      SCOPED_TRACE(before + " <- " + flags_text);
      // SQLite computes the expected text itself, so the test does not need its own account of the
      // patch rules.
      const std::string expected = value<std::string>(patched, before, flags_text);
      for (int way = 0; way < 3; ++way) {
        // Each way gets its own request and freshly seeded attributes, so no pass sees the result
        // of an earlier one.
        const Uuid request = Uuid::new_v4();
        traced_request(request);
        exec(seed, request, before);
        // Way 0 updates by request id, way 1 sends the change as a batch for a root already found,
        // and way 2 does the same with the JSON texts supplied as well.
        if (way == 0) {
          ASSERT_TRUE(run(db().update_root_trace_summaries(request, std::nullopt, Json("out"), flags)).has_value());
        } else {
          auto root = run(db().find_trace_root_span(request));
          ASSERT_TRUE(root.has_value() && *root);
          RootTraceSummariesChange change{std::nullopt, Json("out"), flags};
          // The stored texts must say the same as the change itself: "out" with its quotes is the
          // JSON text of Json("out"), and flags_text was written from flags.
          if (way == 2) change.stored = StoredTraceSummaries{std::nullopt, R"("out")", flags_text};
          const std::vector<TraceTelemetryWrite> writes{{change}};
          ASSERT_TRUE(run(db().write_trace_telemetry(**root, writes)).has_value());
        }
        // The columns are compared as text, so key order, spacing and escapes have to agree, not
        // just the values.
        EXPECT_EQ(value<std::string>(stored, request), expected) << "way " << way;
      }
    }
  }
}

WEXO_INSTANTIATE_DIALECTS(TraceObservationTest);

}  // namespace trace_observation_db_test
}  // namespace wexo::server::db
