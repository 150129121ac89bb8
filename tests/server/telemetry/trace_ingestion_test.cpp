// Gateway telemetry applied to endpoint traces, one event at a time (ingest_trace_telemetry) and as
// whole observation uploads (ingest_trace_observations), on both dialects.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/json/writer.hpp"
#include "gateway/telemetry/trace_io_summary.hpp"
#include "server/db/gateway_names.hpp"
#include "server/telemetry/trace_observation_ingestion.hpp"
#include "server/telemetry/trace_telemetry_ingestion.hpp"
#include "tests/server/db/trace_observation_fixture.hpp"

namespace wexo::server::telemetry {
namespace trace_ingestion_test {

namespace wire = ::wexo::telemetry;

wire::TraceProviderStage stage(wire::ProviderStage which, wire::TraceStageStatus status,
                               std::optional<Uuid> id = std::nullopt) {
  wire::TraceProviderStage s;
  s.observation_id = id.value_or(Uuid::new_v4());
  s.stage = which;
  s.status = status;
  s.start_offset_ms = 100;
  if (status != wire::TraceStageStatus::started) {
    s.end_offset_ms = 150;
    s.elapsed_ms = 50;
  }
  return s;
}

wire::TraceDelivery delivery(std::uint64_t start, std::uint64_t end) {
  wire::TraceDelivery d;
  d.observation_id = Uuid::new_v4();
  d.start_offset_ms = start;
  d.end_offset_ms = end;
  d.elapsed_ms = end - start;
  return d;
}

class TraceIngestionTest : public server::db::testing::TraceObservationTest {
 protected:
  Result<void, ApiError> ingest(const Uuid& request, wire::TraceTelemetry event) {
    return run(ingest_trace_telemetry(db(), request, std::move(event)));
  }
  void ingested(const Uuid& request, wire::TraceTelemetry event) {
    auto done = ingest(request, std::move(event));
    EXPECT_TRUE(done.has_value()) << done.error().debug();
  }
  Result<void, ApiError> upload(const Uuid& request, TraceObservationUpload observations,
                                std::string_view gateway = "gw-1") {
    return run(ingest_trace_observations(db(), gateway, request, std::move(observations)));
  }
  db::TraceSpanRow root(const Uuid& trace_id, const Uuid& request) {
    auto row = span(trace_id, request);
    EXPECT_TRUE(row);
    return row ? *row : db::TraceSpanRow{};
  }
};

TEST_P(TraceIngestionTest, StagesSetCompletionStartAndUsageOfTheRootSpan) {
  const Uuid request = Uuid::new_v4();
  const Uuid trace_id = traced_request(request);

  auto first_token = stage(wire::ProviderStage::first_token, wire::TraceStageStatus::completed);
  first_token.request_elapsed_ms = 900;
  first_token.output_tokens = 3;
  ingested(request, first_token);
  EXPECT_EQ(root(trace_id, request).completion_start_ms, 900);

  auto decode = stage(wire::ProviderStage::decode, wire::TraceStageStatus::completed);
  decode.request_elapsed_ms = 1200;
  decode.input_tokens = 10;
  ingested(request, decode);
  auto started = stage(wire::ProviderStage::first_token, wire::TraceStageStatus::started);
  started.request_elapsed_ms = 300;
  started.input_tokens = 99;
  ingested(request, started);

  const db::TraceSpanRow after = root(trace_id, request);
  EXPECT_EQ(after.completion_start_ms, 900);
  ASSERT_TRUE(after.usage);
  EXPECT_EQ(json::write_json(*after.usage), R"({"inputTokens":10,"outputTokens":3})");
  // The started stage carries its count in its own attributes only.
  auto started_span = span(trace_id, started.observation_id);
  ASSERT_TRUE(started_span);
  EXPECT_EQ(json::write_json(started_span->attributes),
            R"({"endOffsetMs":null,"inputTokens":99,"outputTokens":null,"requestElapsedMs":300,"resident":null,)"
            R"("source":"agentGateway","stage":"First token","startOffsetMs":100})");
}

TEST_P(TraceIngestionTest, AStageWithoutCountsLeavesAMissingUsageAsEachDialectDoes) {
  const Uuid request = Uuid::new_v4();
  const Uuid trace_id = traced_request(request);
  ingested(request, stage(wire::ProviderStage::prefill, wire::TraceStageStatus::completed));
  const db::TraceSpanRow after = root(trace_id, request);
  if (dialect() == sql::Dialect::sqlite) {
    EXPECT_FALSE(after.usage);
  } else {
    ASSERT_TRUE(after.usage);
    EXPECT_EQ(json::write_json(*after.usage), "{}");
  }
}

TEST_P(TraceIngestionTest, AStageStartedThenCompletedIsOneSpan) {
  const Uuid request = Uuid::new_v4();
  const Uuid trace_id = traced_request(request);
  wire::TraceInvocationStarted provider{.provider_key = "gw-key", .capability = "chat", .model = std::nullopt};
  ingested(request, provider);
  const Uuid id = Uuid::new_v4();
  ingested(request, stage(wire::ProviderStage::decode, wire::TraceStageStatus::started, id));
  auto pending = span(trace_id, id);
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->status, "pending");
  EXPECT_FALSE(pending->completed_at);
  EXPECT_FALSE(pending->duration_ms);
  EXPECT_EQ(pending->parent_span_id, request);
  EXPECT_EQ(pending->name, "Decode");
  EXPECT_EQ(pending->kind, "provider_stage");
  EXPECT_EQ(pending->observation_type, "span");
  EXPECT_EQ(pending->provider_key, "gw-key");
  EXPECT_EQ(pending->model, "root-model");

  auto failed = stage(wire::ProviderStage::decode, wire::TraceStageStatus::failed, id);
  failed.error = "upstream said api_key=abc";
  ingested(request, failed);
  const std::vector<db::TraceSpanRow> rows = spans(trace_id);
  ASSERT_EQ(rows.size(), 2u);
  auto done = span(trace_id, id);
  EXPECT_EQ(done->status, "failed");
  EXPECT_TRUE(done->completed_at);
  EXPECT_EQ(done->duration_ms, 50);
  EXPECT_EQ(done->error, "Provider failed; sensitive details were redacted");
  EXPECT_EQ(json::write_json(done->attributes["endOffsetMs"]), "150");

  // Another stage under the same id is refused and changes nothing.
  auto other = stage(wire::ProviderStage::prefill, wire::TraceStageStatus::completed, id);
  auto refused = ingest(request, other);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(), "trace observation ID conflicts with an existing observation");
  EXPECT_EQ(span(trace_id, id)->name, "Decode");
}

TEST_P(TraceIngestionTest, DeliveriesAreSpansUnderTheRootAndTheirOffsetsAreChecked) {
  const Uuid request = Uuid::new_v4();
  const Uuid trace_id = traced_request(request);
  const wire::TraceDelivery same = delivery(40, 40);
  ingested(request, same);
  auto row = span(trace_id, same.observation_id);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->name, "Deliver");
  EXPECT_EQ(row->kind, "delivery");
  EXPECT_EQ(row->status, "completed");
  EXPECT_EQ(row->parent_span_id, request);
  EXPECT_EQ(row->duration_ms, 0);
  EXPECT_EQ(json::write_json(row->attributes),
            R"({"deliveryStatus":"delivered","endOffsetMs":40,"source":"agentGateway","startOffsetMs":40})");

  wire::TraceDelivery lost = delivery(10, 30);
  lost.status = wire::TraceDeliveryStatus::failed;
  lost.error = "client went away";
  ingested(request, lost);
  EXPECT_EQ(span(trace_id, lost.observation_id)->status, "failed");
  EXPECT_EQ(json::write_json(span(trace_id, lost.observation_id)->attributes["deliveryStatus"]), R"("failed")");

  struct Case {
    wire::TraceDelivery event;
    std::string message;
  };
  wire::TraceDelivery backwards = delivery(50, 50);
  backwards.end_offset_ms = 49;
  wire::TraceDelivery late = delivery(10, 20);
  late.start_offset_ms = 86'400'001;
  wire::TraceDelivery long_running = delivery(10, 20);
  long_running.elapsed_ms = 86'400'001;
  const std::vector<Case> cases = {
      {backwards, "delivery endOffsetMs precedes startOffsetMs"},
      {late, "delivery startOffsetMs exceeds the supported telemetry window"},
      {long_running, "delivery elapsedMs exceeds the supported telemetry window"},
  };
  const std::size_t before = spans(trace_id).size();
  for (const Case& c : cases) {
    auto refused = ingest(request, c.event);
    ASSERT_FALSE(refused.has_value()) << c.message;
    EXPECT_EQ(refused.error().kind(), ApiError::Kind::Invalid);
    EXPECT_EQ(refused.error().display(), c.message);
  }
  EXPECT_EQ(spans(trace_id).size(), before);
}

TEST_P(TraceIngestionTest, StageLimitsAreCheckedBeforeAnythingIsWritten) {
  const Uuid request = Uuid::new_v4();
  const Uuid trace_id = traced_request(request);
  auto most = stage(wire::ProviderStage::decode, wire::TraceStageStatus::completed);
  most.input_tokens = 1'000'000'000;
  ingested(request, most);

  struct Case {
    void (*change)(wire::TraceProviderStage&);
    std::string message;
  };
  const Case cases[] = {
      {[](wire::TraceProviderStage& s) { s.input_tokens = 1'000'000'001; }, "stage inputTokens is out of range"},
      {[](wire::TraceProviderStage& s) { s.output_tokens = 1'000'000'001; }, "stage outputTokens is out of range"},
      {[](wire::TraceProviderStage& s) { s.end_offset_ms = 99; }, "stage endOffsetMs precedes startOffsetMs"},
      {[](wire::TraceProviderStage& s) { s.start_offset_ms = 86'400'001; },
       "stage startOffsetMs exceeds the supported telemetry window"},
      {[](wire::TraceProviderStage& s) { s.request_elapsed_ms = 86'400'001; },
       "stage requestElapsedMs exceeds the supported telemetry window"},
  };
  for (const Case& c : cases) {
    auto event = stage(wire::ProviderStage::decode, wire::TraceStageStatus::completed);
    event.input_tokens = 7;
    c.change(event);
    auto refused = ingest(request, event);
    ASSERT_FALSE(refused.has_value()) << c.message;
    EXPECT_EQ(refused.error().kind(), ApiError::Kind::Invalid);
    EXPECT_EQ(refused.error().display(), c.message);
    EXPECT_FALSE(span(trace_id, event.observation_id)) << c.message;
  }
  EXPECT_EQ(json::write_json(*root(trace_id, request).usage), R"({"inputTokens":1000000000})");
}

TEST_P(TraceIngestionTest, EventsOfAnUnknownRequestWriteNothingAndSucceed) {
  const Uuid request = Uuid::new_v4();
  traced_request(request);
  const std::int64_t spans_before = count("trace_spans");
  const Uuid unknown = Uuid::new_v4();
  ingested(unknown, wire::TraceInvocationStarted{.provider_key = "k1", .capability = "chat", .model = "m"});
  ingested(unknown, stage(wire::ProviderStage::decode, wire::TraceStageStatus::completed));
  ingested(unknown, delivery(1, 2));
  TraceObservationUpload observations;
  observations.dropped_events = 3;
  observations.root_output_summary = wire::TraceIoSummary{Json("out"), false};
  observations.events.push_back(delivery(1, 2));
  auto uploaded = upload(unknown, observations);
  EXPECT_TRUE(uploaded.has_value()) << uploaded.error().debug();
  EXPECT_EQ(count("trace_spans"), spans_before);
}

TEST_P(TraceIngestionTest, UploadsAreValidatedWholeAndScopeTheirProviderKeys) {
  const Uuid request = Uuid::new_v4();
  const Uuid trace_id = traced_request(request);
  TraceObservationUpload bad;
  bad.events.push_back(wire::TraceInvocationStarted{.provider_key = "early", .capability = "chat", .model = {}});
  auto too_many = stage(wire::ProviderStage::decode, wire::TraceStageStatus::completed);
  too_many.input_tokens = 1'000'000'001;
  bad.events.push_back(too_many);
  auto refused = upload(request, bad);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), ApiError::Kind::Invalid);
  EXPECT_EQ(refused.error().display(), "trace stage inputTokens is out of range");
  EXPECT_EQ(spans(trace_id).size(), 1u);
  EXPECT_EQ(trace_provider(trace_id), "trace-provider|chat");

  TraceObservationUpload dropped_too_many;
  dropped_too_many.events.push_back(delivery(1, 2));
  dropped_too_many.dropped_events = 10'001;
  EXPECT_EQ(upload(request, dropped_too_many).error().display(), "trace telemetry dropped event count is out of range");
  EXPECT_EQ(upload(request, TraceObservationUpload{}).error().display(), "trace telemetry batch size is out of range");
  EXPECT_EQ(spans(trace_id).size(), 1u);

  const std::string long_key(150, 'k');
  TraceObservationUpload scoped;
  scoped.events.push_back(wire::TraceInvocationStarted{.provider_key = long_key, .capability = "chat", .model = {}});
  ASSERT_TRUE(upload(request, scoped, "gw-1").has_value());
  const std::string stored = db::scoped_provider_key("gw-1", long_key);
  ASSERT_EQ(stored.size(), 128u);
  EXPECT_EQ(stored.substr(0, 104), std::string(102, 'k') + "--");
  EXPECT_EQ(trace_provider(trace_id), stored + "|chat");
  EXPECT_EQ(root(trace_id, request).provider_key, stored);
}

TEST_P(TraceIngestionTest, DroppedEventsKeepOneGapObservationWithTheLatestCount) {
  const Uuid request = Uuid::new_v4();
  const Uuid trace_id = traced_request(request);
  ASSERT_TRUE(run(db().update_trace_provider(request, "gw-key", "chat", std::nullopt)).has_value());
  for (const std::uint32_t dropped : {5u, 7u}) {
    TraceObservationUpload observations;
    observations.events.push_back(delivery(1, 2));
    observations.dropped_events = dropped;
    auto done = upload(request, observations);
    ASSERT_TRUE(done.has_value()) << done.error().debug();
  }
  std::vector<db::TraceSpanRow> gaps;
  for (const db::TraceSpanRow& row : spans(trace_id)) {
    if (row.kind == "telemetry_gap") gaps.push_back(row);
  }
  ASSERT_EQ(gaps.size(), 1u);
  const db::TraceSpanRow& gap = gaps[0];
  EXPECT_EQ(gap.id, telemetry_gap_observation_id(request));
  EXPECT_EQ(gap.parent_span_id, request);
  EXPECT_EQ(gap.name, "Telemetry dropped");
  EXPECT_EQ(gap.observation_type, "event");
  EXPECT_EQ(gap.status, "failed");
  EXPECT_EQ(gap.provider_key, "gw-key");
  EXPECT_EQ(gap.capability_kind, "chat");
  EXPECT_EQ(gap.model, "root-model");
  EXPECT_EQ(gap.duration_ms, 0);
  EXPECT_EQ(gap.error, "Agent Gateway omitted bounded telemetry observations");
  EXPECT_TRUE(gap.completed_at);
  EXPECT_EQ(json::write_json(gap.attributes), R"({"droppedEvents":7,"source":"agentGateway"})");

  // Without a root span the gap hangs on nothing, like every observation of such a trace.
  const Uuid bare_request = Uuid::new_v4();
  const Uuid bare = traced_request(bare_request, false);
  TraceObservationUpload observations;
  observations.root_output_summary = wire::TraceIoSummary{Json("out"), false};
  observations.dropped_events = 1;
  ASSERT_TRUE(upload(bare_request, observations).has_value());
  auto loose = span(bare, telemetry_gap_observation_id(bare_request));
  ASSERT_TRUE(loose);
  EXPECT_FALSE(loose->parent_span_id);
  EXPECT_EQ(loose->provider_key, "trace-provider");
  EXPECT_EQ(spans(bare).size(), 1u);
}

TEST_P(TraceIngestionTest, AnOutputSummaryAloneChangesOnlyTheOutputAndSurvivesCompletion) {
  const Uuid request = Uuid::new_v4();
  const Uuid trace_id = traced_request(request);
  static constexpr sql::Statement seed =
      sql::Statement::both("UPDATE trace_spans SET input_summary = $2, attributes = $3 WHERE id = $1");
  Json attributes = Json::object();
  attributes["writer"] = "server";
  exec(seed, request, Json("server input"), attributes);
  const db::TraceSpanRow before = root(trace_id, request);

  TraceObservationUpload observations;
  Json output = Json::object();
  output["text"] = "hello";
  output["note"] = "token: abc";  // canonical for the gateway, a credential to the Server
  observations.root_output_summary = wire::TraceIoSummary{output, false};
  auto done = upload(request, observations);
  ASSERT_TRUE(done.has_value()) << done.error().debug();
  db::TraceSpanRow after = root(trace_id, request);
  ASSERT_TRUE(after.output_summary);
  EXPECT_EQ(json::write_json(*after.output_summary), R"({"note":"[REDACTED sensitive value]","text":"hello"})");
  EXPECT_EQ(json::write_json(*after.input_summary), R"("server input")");
  EXPECT_EQ(json::write_json(after.attributes),
            R"({"_wexoTraceIo":{"outputCanonical":true,"outputTruncated":false},"writer":"server"})");
  EXPECT_EQ(after.status, before.status);
  EXPECT_EQ(after.usage.has_value(), before.usage.has_value());
  EXPECT_EQ(after.completion_start_ms, before.completion_start_ms);
  EXPECT_EQ(after.provider_key, before.provider_key);
  EXPECT_EQ(after.model, before.model);

  ASSERT_TRUE(run(db().complete_trace_span(request, "completed", 5, Json("choices: 1"), std::nullopt)).has_value());
  after = root(trace_id, request);
  EXPECT_EQ(json::write_json(*after.output_summary), R"({"note":"[REDACTED sensitive value]","text":"hello"})");

  // A summary that the gateway would have cut is marked truncated whatever it says.
  TraceObservationUpload cut;
  Json shows_cut = Json::object();
  shows_cut["truncated"] = true;
  shows_cut["summary"] = "string";
  cut.root_input_summary = wire::TraceIoSummary{shows_cut, true};
  ASSERT_TRUE(upload(request, cut).has_value());
  after = root(trace_id, request);
  EXPECT_EQ(json::write_json(after.attributes["_wexoTraceIo"]),
            R"({"inputCanonical":true,"inputTruncated":true,"outputCanonical":true,"outputTruncated":false})");
}

// One upload is one transaction: an observation id taken by another span ends it there, keeping the
// writes before it (the conflicting stage's usage among them) and none after it.
TEST_P(TraceIngestionTest, AConflictingObservationEndsAnUploadAfterTheWritesBeforeIt) {
  const Uuid request = Uuid::new_v4();
  const Uuid trace_id = traced_request(request);
  const Uuid taken = Uuid::new_v4();
  ingested(request, stage(wire::ProviderStage::decode, wire::TraceStageStatus::started, taken));

  TraceObservationUpload observations;
  observations.events.push_back(
      wire::TraceInvocationStarted{.provider_key = "gw-key", .capability = "chat", .model = std::string("gw-model")});
  auto first_token = stage(wire::ProviderStage::first_token, wire::TraceStageStatus::completed);
  first_token.output_tokens = 3;
  observations.events.push_back(first_token);
  auto conflicting = stage(wire::ProviderStage::prefill, wire::TraceStageStatus::completed, taken);
  conflicting.input_tokens = 10;
  observations.events.push_back(conflicting);
  const wire::TraceDelivery after = delivery(1, 2);
  observations.events.push_back(after);
  observations.root_output_summary = wire::TraceIoSummary{Json("out"), false};
  observations.dropped_events = 2;
  auto refused = upload(request, observations);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), ApiError::Kind::Invalid);
  EXPECT_EQ(refused.error().display(), "trace observation ID conflicts with an existing observation");

  const db::TraceSpanRow root_span = root(trace_id, request);
  EXPECT_EQ(root_span.provider_key, db::scoped_provider_key("gw-1", "gw-key"));
  EXPECT_EQ(root_span.model, "gw-model");
  ASSERT_TRUE(root_span.usage);
  EXPECT_EQ(json::write_json(*root_span.usage), R"({"inputTokens":10,"outputTokens":3})");
  EXPECT_FALSE(root_span.output_summary);
  auto kept = span(trace_id, first_token.observation_id);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->provider_key, db::scoped_provider_key("gw-1", "gw-key"));
  EXPECT_EQ(kept->model, "gw-model");
  EXPECT_EQ(span(trace_id, taken)->name, "Decode");
  EXPECT_FALSE(span(trace_id, after.observation_id));
  EXPECT_FALSE(span(trace_id, telemetry_gap_observation_id(request)));
  EXPECT_EQ(spans(trace_id).size(), 3u);
}

// A stage's start and end in one upload are one upsert of its span, in the start's place: the
// span's row ends as the two upserts one after the other left it, a conflict stops the upload where
// the first of them stood, and a write of the id by another span between them keeps both.
TEST_P(TraceIngestionTest, TheUpsertsOfOneSpanInAnUploadLeaveTheRowsTheyLeftOneByOne) {
  struct Case {
    std::string name;
    std::string before;  // a span under the id X before the upload: "", "prefill started", "decode completed"
    std::vector<std::string> events;  // "<stage> <status> <X|Y>" or "delivery X"
    bool conflict;
    std::string x;  // X's row: name|status|ended or open|duration|endOffsetMs, "-" for none
    std::string y;
    std::string usage;  // the root span's usage, "-" for none
  };
  const std::vector<Case> cases = {
      {"started then completed",
       "",
       {"decode started X", "decode completed X"},
       false,
       "Decode|completed|ended|50|150",
       "-",
       "-"},
      {"completed then started again",
       "",
       {"decode completed X", "decode started X"},
       false,
       "Decode|pending|open|-|null",
       "-",
       "-"},
      {"another span's write of the id between",
       "",
       {"decode started X", "delivery X", "decode completed X"},
       true,
       "Decode|pending|open|-|null",
       "-",
       "-"},
      {"another stage under the id",
       "",
       {"decode started X", "prefill completed X"},
       true,
       "Decode|pending|open|-|null",
       "-",
       R"({"inputTokens":10})"},
      {"the id taken before the upload",
       "prefill started",
       {"decode started X", "first_token completed Y", "decode completed X"},
       true,
       "Prefill|pending|open|-|null",
       "-",
       "-"},
      {"the id taken before, other writes first",
       "prefill started",
       {"first_token completed Y", "decode started X", "decode completed X"},
       true,
       "Prefill|pending|open|-|null",
       "First token|completed|ended|50|150",
       R"({"outputTokens":3})"},
      {"stored by an earlier attempt",
       "decode completed",
       {"decode started X", "decode completed X"},
       false,
       "Decode|completed|ended|50|150",
       "-",
       "-"},
      {"two spans interleaved",
       "",
       {"decode started X", "first_token started Y", "first_token completed Y", "decode completed X"},
       false,
       "Decode|completed|ended|50|150",
       "First token|completed|ended|50|150",
       R"({"outputTokens":3})"},
  };
  const auto stage_of = [](std::string_view name) {
    if (name == "decode") return wire::ProviderStage::decode;
    if (name == "prefill") return wire::ProviderStage::prefill;
    return wire::ProviderStage::first_token;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Uuid request = Uuid::new_v4();
    const Uuid trace_id = traced_request(request);
    const Uuid x = Uuid::new_v4();
    const Uuid y = Uuid::new_v4();
    if (!c.before.empty()) {
      const bool started = c.before.ends_with("started");
      ingested(request, stage(stage_of(c.before.substr(0, c.before.find(' '))),
                              started ? wire::TraceStageStatus::started : wire::TraceStageStatus::completed, x));
    }
    const std::optional<db::TraceSpanRow> earlier = span(trace_id, x);
    TraceObservationUpload observations;
    for (const std::string& event : c.events) {
      const std::string_view text(event);
      const Uuid id = text.ends_with('X') ? x : y;
      if (text.starts_with("delivery")) {
        wire::TraceDelivery d = delivery(1, 2);
        d.observation_id = id;
        observations.events.push_back(d);
        continue;
      }
      const bool started = text.find("started") != std::string_view::npos;
      auto s = stage(stage_of(text.substr(0, text.find(' '))),
                     started ? wire::TraceStageStatus::started : wire::TraceStageStatus::completed, id);
      if (!started && s.stage == wire::ProviderStage::prefill) s.input_tokens = 10;
      if (!started && s.stage == wire::ProviderStage::first_token) s.output_tokens = 3;
      observations.events.push_back(s);
    }
    auto stored = upload(request, observations);
    if (c.conflict) {
      ASSERT_FALSE(stored.has_value());
      EXPECT_EQ(stored.error().display(), "trace observation ID conflicts with an existing observation");
    } else {
      EXPECT_TRUE(stored.has_value()) << stored.error().debug();
    }
    const auto row_text = [&](const Uuid& id) -> std::string {
      auto row = span(trace_id, id);
      if (!row) return "-";
      return row->name + "|" + row->status + "|" + (row->completed_at ? "ended" : "open") + "|" +
             (row->duration_ms ? std::to_string(*row->duration_ms) : "-") + "|" +
             json::write_json(row->attributes["endOffsetMs"]);
    };
    EXPECT_EQ(row_text(x), c.x);
    EXPECT_EQ(row_text(y), c.y);
    const db::TraceSpanRow root_span = root(trace_id, request);
    const bool usage = root_span.usage && !root_span.usage->empty();
    EXPECT_EQ(usage ? json::write_json(*root_span.usage) : "-", c.usage);
    // A row there before keeps its creation time.
    if (earlier) {
      EXPECT_EQ(span(trace_id, x)->created_at, earlier->created_at);
    }
  }
}

// The writes planned for a stage started and completed in one upload: one upsert of its span, with
// the values of the completion, where the start's stood.
TEST(TraceObservationPlan, AStageStartedAndCompletedInOneUploadIsOneUpsertInTheStartsPlace) {
  const Uuid request = Uuid::new_v4();
  const Uuid validate = Uuid::new_v4();
  TraceObservationUpload upload;
  upload.events.push_back(wire::TraceInvocationStarted{.provider_key = "fixed", .capability = "chat", .model = "m"});
  upload.events.push_back(stage(wire::ProviderStage::validate, wire::TraceStageStatus::started, validate));
  const wire::TraceDelivery delivered = delivery(3, 4);
  upload.events.push_back(delivered);
  upload.events.push_back(stage(wire::ProviderStage::validate, wire::TraceStageStatus::completed, validate));
  const db::TraceRootSpanRow root{Uuid::new_v4(), request, std::string("k"), std::string("chat"), std::string("m")};
  for (const bool documents_beforehand : {false, true}) {
    SCOPED_TRACE(documents_beforehand ? "with stored documents" : "from the events");
    const StoredUploadDocuments documents = stored_upload_documents(upload);
    std::vector<db::TraceTelemetryWrite> writes;
    ASSERT_TRUE(plan_trace_observations(request, upload, root, writes, documents_beforehand ? &documents : nullptr)
                    .has_value());
    std::vector<const db::TraceObservation*> upserts;
    for (const auto& write : writes) {
      if (const auto* o = std::get_if<db::TraceObservation>(&write.change)) upserts.push_back(o);
    }
    ASSERT_EQ(upserts.size(), 2u);
    EXPECT_EQ(upserts[0]->id, validate);
    EXPECT_EQ(upserts[0]->status, "completed");
    EXPECT_EQ(upserts[0]->duration_ms, 50);
    const std::string attributes =
        upserts[0]->stored_attributes ? *upserts[0]->stored_attributes : json::write_json(upserts[0]->attributes);
    EXPECT_NE(attributes.find(R"("endOffsetMs":150)"), std::string::npos) << attributes;
    EXPECT_EQ(upserts[1]->id, delivered.observation_id);
  }
}

// The invocations' cached reads (API keys, Apps, profiles) stay fresh while every relayed call
// uploads its observations: on SQLite an upload, whatever it writes, leaves the pool's write count
// as it was.
TEST_P(TraceIngestionTest, AnUploadLeavesTheWriteCountOfCachedReadsAlone) {
  const Uuid request = Uuid::new_v4();
  const Uuid trace_id = traced_request(request);
  TraceObservationUpload observations;
  observations.events.push_back(
      wire::TraceInvocationStarted{.provider_key = "gw-key", .capability = "chat", .model = std::string("gw-model")});
  auto first_token = stage(wire::ProviderStage::first_token, wire::TraceStageStatus::completed);
  first_token.output_tokens = 3;
  observations.events.push_back(first_token);
  const wire::TraceDelivery delivered = delivery(1, 2);
  observations.events.push_back(delivered);
  observations.root_output_summary = wire::TraceIoSummary{Json("out"), false};
  observations.dropped_events = 1;

  const std::uint64_t before = db().pool().writes_finished();
  auto stored = upload(request, observations);
  ASSERT_TRUE(stored.has_value()) << stored.error().debug();
  EXPECT_EQ(db().pool().writes_finished(), before);
  EXPECT_EQ(spans(trace_id).size(), 4u);  // root, stage, delivery, gap
  EXPECT_EQ(root(trace_id, request).model, "gw-model");
}

// An upload planned with its documents made beforehand (stored_upload_documents, as the upload
// route plans on the writer) stores the rows that planning them from the events stores: the same
// attributes, errors, summaries, flags, usage and provider fields, sensitive values redacted alike.
TEST_P(TraceIngestionTest, AnUploadWithItsStoredDocumentsStoresTheRowsOfOnePlannedFromTheEvents) {
  Json input = Json::object();
  input["authorization"] = "Bearer abcdefghijklmnop";
  input["text"] = "hello";
  input["nested"]["token"] = "t";
  const auto upload_of = [&]() {
    TraceObservationUpload upload;
    upload.events.push_back(
        wire::TraceInvocationStarted{.provider_key = "fixed", .capability = "chat", .model = "m-1"});
    auto queued = stage(wire::ProviderStage::queue, wire::TraceStageStatus::started);
    auto first_token = stage(wire::ProviderStage::first_token, wire::TraceStageStatus::completed);
    first_token.request_elapsed_ms = 40;
    first_token.input_tokens = 7;
    first_token.resident = true;
    auto decode = stage(wire::ProviderStage::decode, wire::TraceStageStatus::failed);
    decode.error = "upstream said Bearer sk-secret-value";
    decode.output_tokens = 3;
    auto delivered = delivery(5, 9);
    auto refused = delivery(10, 12);
    refused.status = wire::TraceDeliveryStatus::failed;
    refused.error = "client went away";
    for (wire::TraceTelemetry event :
         std::vector<wire::TraceTelemetry>{queued, first_token, decode, delivered, refused}) {
      upload.events.push_back(std::move(event));
    }
    upload.dropped_events = 2;
    upload.root_input_summary = wire::bounded_trace_io_summary(input);
    upload.root_output_summary = wire::TraceIoSummary{Json("done"), true};
    return upload;
  };
  // The rows of each path's trace, in the order of their names and kinds.
  const auto stored_by = [&](bool documents_beforehand) {
    const Uuid request = Uuid::new_v4();
    const Uuid trace_id = traced_request(request);
    TraceObservationUpload upload = upload_of();
    const Result<void, ApiError> prepared = prepare_trace_observations("gw-1", upload);
    EXPECT_TRUE(prepared.has_value()) << prepared.error().debug();
    auto root = run(db().find_trace_root_span(request));
    EXPECT_TRUE(root && *root);
    const StoredUploadDocuments documents = stored_upload_documents(upload);
    std::vector<db::TraceTelemetryWrite> writes;
    const auto planned =
        plan_trace_observations(request, upload, **root, writes, documents_beforehand ? &documents : nullptr);
    EXPECT_TRUE(planned.has_value());
    std::size_t stored_texts = 0;
    for (const auto& write : writes) {
      if (const auto* o = std::get_if<db::TraceObservation>(&write.change))
        stored_texts += o->stored_attributes ? 1 : 0;
      if (const auto* s = std::get_if<db::RootTraceSummariesChange>(&write.change)) stored_texts += s->stored ? 1 : 0;
    }
    EXPECT_EQ(stored_texts, documents_beforehand ? 6u : 0u);  // five observations and the summaries
    auto written = run(db().write_trace_telemetry(**root, writes));
    EXPECT_TRUE(written.has_value()) << written.error().debug();
    std::vector<std::string> rows;
    for (const db::TraceSpanRow& row : spans(trace_id)) {
      const auto text = [](const std::optional<Json>& value) { return value ? json::write_json(*value) : "-"; };
      rows.push_back(row.name + "|" + row.kind + "|" + row.observation_type + "|" + row.status + "|" +
                     row.provider_key.value_or("-") + "|" + row.capability_kind.value_or("-") + "|" +
                     row.model.value_or("-") + "|" + std::to_string(row.duration_ms.value_or(-1)) + "|" +
                     std::to_string(row.completion_start_ms.value_or(-1)) + "|" + text(row.usage) + "|" +
                     text(row.input_summary) + "|" + text(row.output_summary) + "|" + json::write_json(row.attributes) +
                     "|" + row.error.value_or("-") + "|" + (row.parent_span_id ? "child" : "root"));
    }
    std::sort(rows.begin(), rows.end());
    rows.push_back(trace_provider(trace_id));
    return rows;
  };
  const std::vector<std::string> from_events = stored_by(false);
  const std::vector<std::string> beforehand = stored_by(true);
  ASSERT_EQ(from_events.size(), 8u);  // the root, five observations, the gap, and the trace's provider
  EXPECT_EQ(beforehand, from_events);
  for (const std::string& row : from_events) {
    EXPECT_EQ(row.find("sk-secret-value"), std::string::npos) << row;
    EXPECT_EQ(row.find("abcdefghijklmnop"), std::string::npos) << row;
  }
}

WEXO_INSTANTIATE_DIALECTS(TraceIngestionTest);

}  // namespace trace_ingestion_test
}  // namespace wexo::server::telemetry
