// The live telemetry batches of gateway runtimes filed as endpoint traces, on both dialects.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json/writer.hpp"
#include "server/db/gateway_names.hpp"
#include "server/telemetry/embedded_runtime_telemetry.hpp"
#include "server/telemetry/runtime_trace_id.hpp"
#include "server/telemetry/trace_observation_ingestion.hpp"
#include "tests/server/db/trace_observation_fixture.hpp"

namespace wexo::server::telemetry {
namespace embedded_runtime_telemetry_test {

namespace wire = ::wexo::telemetry;
using Kind = TelemetryIngestOutcome::Kind;

constexpr std::uint64_t kStartedAtMs = 1'760'000'000'321;

class EmbeddedRuntimeTelemetryTest : public server::db::testing::TraceObservationTest {
 protected:
  void SetUp() override {
    TraceObservationTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    deployment_ = add_deployment(app_);
    assign("gw-1");
    assign("gw-2");
    session_ = add_session("gw-1");
  }

  Uuid add_deployment(const Uuid& app) {
    static constexpr sql::Statement q =
        sql::Statement::both("INSERT INTO runtime_deployments (id, project_id, name) VALUES ($1, $2, $3)");
    const Uuid id = Uuid::new_v4();
    exec(q, id, app, "live-" + id.to_simple_string().substr(0, 8));
    return id;
  }
  void assign(const std::string& gateway, std::optional<Uuid> deployment = std::nullopt) {
    static constexpr sql::Statement q =
        sql::Statement::both("INSERT INTO runtime_deployment_gateways (deployment_id, gateway_id) VALUES ($1, $2)");
    exec(q, deployment.value_or(deployment_), gateway);
  }
  Uuid add_session(const std::string& gateway) {
    static constexpr sql::Statement q = sql::Statement::both(
        "INSERT INTO agent_gateway_sessions (id, gateway_id, session_id, status) VALUES ($1, $2, $3, 'connected')");
    const Uuid id = Uuid::new_v4();
    exec(q, Uuid::new_v4(), gateway, id);
    return id;
  }

  // A batch of the deployment for "app-one" with one invocationStarted event and no terminal.
  wire::RuntimeTelemetryBatch batch(const std::string& trace = "trace-1") const {
    wire::RuntimeTelemetryBatch b;
    b.deployment_id = deployment_;
    b.trace_id = trace;
    b.invocation_id = "inv-1";
    b.project_id = "app-one";
    b.endpoint = "chat.v1";
    b.agent_id = "agent-1";
    b.started_at_ms = kStartedAtMs;
    b.events.push_back(wire::TraceInvocationStarted{"openai", "chat", "gpt-x"});
    return b;
  }
  static wire::RuntimeTelemetryTerminal terminal(wire::RuntimeTelemetryTerminalStatus status,
                                                 std::uint64_t duration_ms = 40) {
    wire::RuntimeTelemetryTerminal t;
    t.status = status;
    t.duration_ms = duration_ms;
    t.ended_at_ms = kStartedAtMs + duration_ms;
    return t;
  }
  TelemetryIngestOutcome persist(const wire::RuntimeTelemetryBatch& b, const std::string& gateway = "gw-1") {
    return run(persist_embedded_runtime_telemetry(db(), gateway, b, session_));
  }
  static void expect_stored(const TelemetryIngestOutcome& outcome, bool broadcast = true) {
    EXPECT_EQ(outcome.kind, Kind::stored) << outcome.error;
    EXPECT_EQ(outcome.broadcast, broadcast);
  }
  static void expect_rejected(const TelemetryIngestOutcome& outcome, const std::string& message) {
    EXPECT_EQ(outcome.kind, Kind::rejected);
    EXPECT_EQ(outcome.error, message);
  }

  std::optional<db::EndpointTraceListRow> trace_of(const std::string& gateway, const std::string& trace) {
    db::EndpointTraceFilter filter;
    filter.request_id = runtime_trace_id("request", gateway, trace);
    auto rows = run(db().list_endpoint_traces(filter));
    EXPECT_TRUE(rows.has_value()) << rows.error().debug();
    if (!rows || rows->empty()) return std::nullopt;
    return rows->front();
  }

  Uuid deployment_;
  Uuid session_;
};

TEST_P(EmbeddedRuntimeTelemetryTest, BatchesOfOneTraceFileOneTraceWithOneRootSpan) {
  expect_stored(persist(batch()));
  wire::RuntimeTelemetryBatch later = batch();
  later.started_at_ms = kStartedAtMs + 5'000;
  later.events.clear();
  wire::TraceDelivery delivered;
  delivered.observation_id = Uuid::new_v4();
  delivered.start_offset_ms = 1;
  delivered.end_offset_ms = 3;
  delivered.elapsed_ms = 2;
  later.events.push_back(delivered);
  expect_stored(persist(later));
  EXPECT_EQ(count("endpoint_traces"), 1);

  const auto trace = trace_of("gw-1", "trace-1");
  ASSERT_TRUE(trace);
  EXPECT_EQ(trace->id, runtime_trace_id("trace", "gw-1", "trace-1"));
  EXPECT_EQ(trace->operation, "runtime.invoke");
  EXPECT_EQ(trace->project_id, app_);
  EXPECT_EQ(trace->gateway_session_id, session_);
  EXPECT_EQ(trace->status, "pending");
  EXPECT_FALSE(trace->latency_ms);
  EXPECT_FALSE(trace->completed_at);
  EXPECT_EQ(to_unix_ms(trace->created_at), static_cast<std::int64_t>(kStartedAtMs));
  const std::string scoped = db::scoped_provider_key("gw-1", "openai");
  EXPECT_EQ(trace->provider_key, scoped);
  EXPECT_EQ(trace->capability_kind, "chat");
  EXPECT_EQ(json::write_json(trace->request),
            R"({"agent":"agent-1","deploymentId":")" + deployment_.to_string() +
                R"(","endpoint":"chat.v1","gatewayId":"gw-1","invocationId":"inv-1","runtimeProviderKey":")" + scoped +
                R"(","source":"embedded-runtime-live","traceId":"trace-1"})");
  EXPECT_EQ(trace->request.size(), 8u);

  const auto rows = spans(trace->id);
  ASSERT_EQ(rows.size(), 2u);
  const auto root = span(trace->id, trace->request_id);
  ASSERT_TRUE(root);
  EXPECT_FALSE(root->parent_span_id);
  EXPECT_EQ(root->name, "runtime.invoke");
  EXPECT_EQ(root->kind, "embedded_runtime");
  EXPECT_EQ(root->observation_type, "generation");
  EXPECT_EQ(root->status, "pending");
  EXPECT_EQ(root->provider_key, scoped);
  EXPECT_EQ(json::write_json(root->attributes), R"({"deploymentId":")" + deployment_.to_string() + R"(","live":true})");
  EXPECT_EQ(json::write_json(*root->input_summary), json::write_json(trace->request));
  EXPECT_EQ(span(trace->id, delivered.observation_id)->parent_span_id, trace->request_id);

  // The same trace id from another gateway is another trace.
  expect_stored(persist(batch(), "gw-2"));
  EXPECT_EQ(count("endpoint_traces"), 2);
  ASSERT_TRUE(trace_of("gw-2", "trace-1"));
  EXPECT_NE(trace_of("gw-2", "trace-1")->id, trace->id);
}

TEST_P(EmbeddedRuntimeTelemetryTest, BatchesThatContradictTheirSessionAreRejectedWithNothingWritten) {
  const Uuid other_app = add_app("app-two");
  const Uuid unassigned = add_deployment(other_app);
  wire::RuntimeTelemetryBatch elsewhere = batch();
  elsewhere.deployment_id = unassigned;
  expect_rejected(persist(elsewhere), "runtime telemetry deployment is not assigned to this Gateway");
  wire::RuntimeTelemetryBatch by_id = batch();
  by_id.project_id = app_.to_string();
  expect_rejected(persist(by_id), "runtime telemetry project does not match its deployment");
  for (const std::uint64_t started : {std::uint64_t{1} << 63, std::uint64_t{8'210'266'876'800'000}}) {
    wire::RuntimeTelemetryBatch late = batch();
    late.started_at_ms = started;
    expect_rejected(persist(late), "runtime telemetry timestamp is invalid");
  }
  EXPECT_EQ(count("endpoint_traces"), 0);
  EXPECT_EQ(count("trace_spans"), 0);

  // The end of the year 9999 and the last millisecond taken (the end of the year 262142).
  for (const std::uint64_t started : {std::uint64_t{253'402'300'799'999}, std::uint64_t{8'210'266'876'799'999}}) {
    wire::RuntimeTelemetryBatch far = batch("at-" + std::to_string(started));
    far.started_at_ms = started;
    expect_stored(persist(far));
    ASSERT_TRUE(trace_of("gw-1", far.trace_id));
    EXPECT_EQ(to_unix_ms(trace_of("gw-1", far.trace_id)->created_at), static_cast<std::int64_t>(started));
  }

  exec(sql::Statement::both("UPDATE runtime_deployments SET trace_mode = 'off' WHERE id = $1"), deployment_);
  expect_stored(persist(batch("off")), false);
  EXPECT_FALSE(trace_of("gw-1", "off"));
  EXPECT_EQ(count("endpoint_traces"), 2);
}

TEST_P(EmbeddedRuntimeTelemetryTest, ATerminalCompletesRootSpanAndTrace) {
  wire::RuntimeTelemetryBatch failed = batch();
  failed.terminal = terminal(wire::RuntimeTelemetryTerminalStatus::error, 70);
  failed.terminal->error = "upstream refused token=abc";
  expect_stored(persist(failed));
  const auto trace = trace_of("gw-1", "trace-1");
  ASSERT_TRUE(trace);
  EXPECT_EQ(trace->status, "error");
  EXPECT_EQ(trace->latency_ms, 70);
  EXPECT_TRUE(trace->completed_at);
  EXPECT_EQ(trace->error, "[REDACTED sensitive trace error]");
  const auto root = span(trace->id, trace->request_id);
  ASSERT_TRUE(root);
  EXPECT_EQ(root->status, "error");
  EXPECT_EQ(root->duration_ms, 70);
  EXPECT_EQ(root->error, trace->error);

  // No invocationStarted event: no provider; a terminal with dropped events but no events or
  // summaries records no gap.
  wire::RuntimeTelemetryBatch bare = batch("bare");
  bare.events.clear();
  bare.dropped_events = 5;
  bare.terminal = terminal(wire::RuntimeTelemetryTerminalStatus::completed);
  expect_stored(persist(bare));
  const auto plain = trace_of("gw-1", "bare");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->status, "completed");
  EXPECT_FALSE(plain->provider_key);
  EXPECT_FALSE(plain->capability_kind);
  EXPECT_TRUE(plain->request["runtimeProviderKey"].is_null());
  const auto plain_spans = spans(plain->id);
  ASSERT_EQ(plain_spans.size(), 1u);
  EXPECT_EQ(plain_spans[0].status, "completed");
  EXPECT_FALSE(plain_spans[0].provider_key);

  // A duration no timestamp holds: rejected, with the trace, root span and observations kept.
  wire::RuntimeTelemetryBatch endless = batch("endless");
  endless.root_output_summary = wire::TraceIoSummary{Json("partial"), false};
  endless.terminal = terminal(wire::RuntimeTelemetryTerminalStatus::completed, std::uint64_t{1} << 63);
  expect_rejected(persist(endless), "runtime telemetry duration is invalid");
  const auto kept = trace_of("gw-1", "endless");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->status, "pending");
  EXPECT_EQ(kept->provider_key, db::scoped_provider_key("gw-1", "openai"));
  const auto kept_root = span(kept->id, kept->request_id);
  ASSERT_TRUE(kept_root && kept_root->output_summary);
  EXPECT_EQ(json::write_json(*kept_root->output_summary), R"("partial")");
  EXPECT_EQ(kept_root->status, "pending");

  // A later terminal keeps the gateway's output summary.
  wire::RuntimeTelemetryBatch done = batch("endless");
  done.events.clear();
  done.terminal = terminal(wire::RuntimeTelemetryTerminalStatus::cancelled, 90);
  expect_stored(persist(done));
  const auto finished = span(kept->id, kept->request_id);
  EXPECT_EQ(finished->status, "cancelled");
  EXPECT_EQ(json::write_json(*finished->output_summary), R"("partial")");
  EXPECT_EQ(trace_of("gw-1", "endless")->status, "cancelled");
}

TEST_P(EmbeddedRuntimeTelemetryTest, ARefusedEventFailsTheBatchAndTheNextIsHandled) {
  const Uuid shared_id = Uuid::new_v4();
  wire::TraceDelivery delivered;
  delivered.observation_id = shared_id;
  delivered.start_offset_ms = 1;
  delivered.end_offset_ms = 2;
  delivered.elapsed_ms = 1;
  wire::RuntimeTelemetryBatch first = batch("first");
  first.events.push_back(delivered);
  expect_stored(persist(first));

  // The same observation id under another trace is refused; the trace and its root span stay.
  wire::RuntimeTelemetryBatch second = batch("second");
  second.events.push_back(delivered);
  second.terminal = terminal(wire::RuntimeTelemetryTerminalStatus::completed);
  const TelemetryIngestOutcome refused = persist(second);
  EXPECT_EQ(refused.kind, Kind::failed);
  EXPECT_EQ(refused.error, "trace observation ID conflicts with an existing observation");
  const auto pending = trace_of("gw-1", "second");
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->status, "pending");
  EXPECT_EQ(spans(pending->id).size(), 1u);

  wire::RuntimeTelemetryBatch next = batch("second");
  next.events.clear();
  next.terminal = terminal(wire::RuntimeTelemetryTerminalStatus::completed);
  expect_stored(persist(next));
  EXPECT_EQ(trace_of("gw-1", "second")->status, "completed");
}

WEXO_INSTANTIATE_DIALECTS(EmbeddedRuntimeTelemetryTest);

}  // namespace embedded_runtime_telemetry_test
}  // namespace wexo::server::telemetry
