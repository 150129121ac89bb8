// Gateway trace uploads against bare statements, on SQLite (WAL) and (when WEXO_TEST_PG_URL names
// a server) on PostgreSQL, all on one pool of 4 connections:
//   RuntimeTraceBatch       one batch of 100 new records through POST /v1/agent-gateway/runtime-traces's
//                           handler (credential check, deployment and App lookups, 4 writes a record)
//   BareRuntimeTraceRows    the same 4 single-row statements a record, 100 times, with fixed values
//   ObservationUpload       one upload of 32 delivery events through ingest_trace_observations
//   BareObservationRows     the same 2 single-row statements an event (root span read, span insert), 32 times
//   RelayedCallUpload       the upload a relayed chat call's gateway makes (POST
//                           /v1/agent-gateway/runtime-trace-observations: invocationStarted, a stage
//                           started and completed, a delivery, both root summaries), its body read and
//                           handled as the route does, on a trace opened as the relayed road opens it;
//                           ms per upload
//   RelayedCallTraces       the same traces opened, no upload: under callgrind (--separate-threads=yes)
//                           a thread's counts in RelayedCallUpload less those here are its share of the
//                           uploads (on the SQLite writer's thread: the read, the plan, the statements)
// Target: each upload at most 1.5x its bare statements (compare the medians, ms per batch).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_app_state.hpp"
#include "bench/bench_database.hpp"
#include "common/json/rejection.hpp"
#include "gateway/control/upload_records.hpp"
#include "server/api/runtime_trace_upload_route.hpp"
#include "server/api/trace_observation_route.hpp"
#include "server/auth/gateway_credential.hpp"
#include "server/db/gateway_names.hpp"
#include "server/db/query.hpp"
#include "server/db/trace_rows.hpp"
#include "server/telemetry/trace_observation_ingestion.hpp"

namespace {

using namespace wexo;
using server::ApiError;

// Times trace uploads next to the plain SQL they amount to. Each benchmark call opens its own
// UploadFixture, which seeds the App, the gateway with its credential and one traced request; the
// timed loop then drives an upload or the bare statements through run_on. The two sides compare
// like for like only while they handle the same number of records or events, which the shared
// constants fix. The relayed-call benchmarks open one trace per upload before their loop starts.
constexpr std::size_t kRecords = 100;
constexpr std::size_t kEvents = 32;
// Used both to issue the credential and to build the app state, so the handlers check the token
// with the pepper it was issued with.
constexpr const char* kPepper = "bench-pepper-0123456789";
constexpr const char* kGateway = "gw-bench";

// One App with its deployment, a gateway assigned to it holding a device token, and a traced request
// with its root span for the observation uploads.
struct UploadFixture : wexo::bench::BenchDatabase {
  Uuid app = Uuid::new_v4();
  Uuid deployment = Uuid::new_v4();
  // Also the id of the root span, so bare_events can name the parent of its spans without looking
  // it up.
  Uuid request = Uuid::new_v4();
  Uuid trace = Uuid::new_v4();
  std::string authorization;

  bool open(sql::Dialect dialect) {
    if (!BenchDatabase::open(dialect, 4)) return false;
    static constexpr sql::Statement add_app = sql::Statement::both(
        "INSERT INTO projects (id, slug, name, gateway_id, app_id) VALUES ($1, 'bench', 'Bench', 'gw', 'wexo_app_b')");
    static constexpr sql::Statement add_deployment =
        sql::Statement::both("INSERT INTO runtime_deployments (id, project_id, name) VALUES ($1, $2, 'bench-live')");
    static constexpr sql::Statement assign =
        sql::Statement::both("INSERT INTO runtime_deployment_gateways (deployment_id, gateway_id) VALUES ($1, $2)");
    static constexpr sql::Statement machine =
        sql::Statement::both("INSERT INTO agent_gateway_machines (machine_id, public_key) VALUES ('m-bench', 'k')");
    auto& pool = database->pool();
    // Rows go in so that what a row names is there before it: App, deployment, assignment, then
    // machine and credential. The first failure ends the set-up.
    if (!run(server::db::execute(pool, add_app, app))) return false;
    if (!run(server::db::execute(pool, add_deployment, deployment, app))) return false;
    if (!run(server::db::execute(pool, assign, deployment, std::string(kGateway)))) return false;
    if (!run(server::db::execute(pool, machine))) return false;
    server::db::IssuedGatewayCredential issued = server::auth::issue_gateway_credential(kPepper);
    // The token has to be read here, because `issued` is moved into the database call that
    // follows.
    authorization = "Bearer " + issued.token;
    if (!run(database->create_gateway_authorization(kGateway, "m-bench", std::nullopt, std::move(issued))))
      return false;

    server::db::NewEndpointTrace t;
    t.request_id = request;
    t.project_id = app;
    t.operation = "chat.completions";
    t.request = Json::object();
    auto id = run(database->insert_endpoint_trace(t));
    if (!id) return false;
    trace = *id;
    // With no parent given and the request's id as its own, this is the span that find_root in
    // bare_events returns and that the new spans there hang from.
    server::db::NewTraceSpan root{
        .id = request, .trace_id = trace, .name = "agent.invoke", .kind = "provider", .observation_type = "generation"};
    return run(database->insert_trace_span(root)).has_value();
  }
};

std::unique_ptr<UploadFixture> open_fixture(benchmark::State& state, sql::Dialect dialect) {
  auto fixture = std::make_unique<UploadFixture>();
  if (!fixture->open(dialect)) {
    state.SkipWithError("database unavailable (PostgreSQL needs WEXO_TEST_PG_URL)");
    return nullptr;
  }
  return fixture;
}

// Numbers must not repeat within a database: n makes both the trace id and the invocation id, and
// spaces the creation times a millisecond apart. record(7) gives trace-7, inv-7 and a time 7 ms
// after the base.
runtime::RuntimeTraceRecord record(std::uint64_t n) {
  runtime::RuntimeTraceRecord r;
  r.id = "trace-" + std::to_string(n);
  // The App's slug as the fixture inserts it, not its Uuid.
  r.project_id = "bench";
  r.invocation_id = "inv-" + std::to_string(n);
  r.endpoint = "chat";
  r.agent = "helper";
  r.provider = "p1";
  r.capability = "chat";
  r.status = "completed";
  r.duration_ms = 120;
  r.created_at_ms = 1'760'000'000'000 + n;
  return r;
}

void runtime_trace_batch(benchmark::State& state, sql::Dialect dialect) {
  auto fixture = open_fixture(state, dialect);
  if (!fixture) return;
  const server::AppState app_state = wexo::bench::bench_app_state(*fixture->database, kPepper);
  const net::HttpHeaders headers{{"authorization", fixture->authorization}};
  // Carries on across batches so that every record is new: the first batch holds 0 to 99, the
  // second 100 to 199. Starting at 0 in each call works because the fixture is new as well.
  std::uint64_t next = 0;
  for (auto _ : state) {
    // Building the records is left out of the time. It is done anew for each batch because the
    // body is moved into the handler.
    state.PauseTiming();
    server::router::JsonBody<control::UploadRuntimeTraces> body;
    body.value.deployment_id = fixture->deployment;
    for (std::size_t i = 0; i < kRecords; ++i) body.value.traces.push_back(record(next++));
    state.ResumeTiming();
    auto reply =
        wexo::testing::run_on(fixture->io, server::api::upload_runtime_traces(app_state, headers, std::move(body)));
    // The count is checked as well as success, since a batch accepted only in part would make the
    // handler look cheaper than it is.
    if (!reply || (*reply)["acceptedTraceIds"].size() != kRecords) {
      if (!reply) std::fprintf(stderr, "upload failed: %s\n", reply.error().debug().c_str());
      state.SkipWithError("upload failed");
      break;
    }
  }
  state.counters["records"] = kRecords;
}

// What a record costs without the handler: its trace insert, root span insert and both completions.
asio::awaitable<Result<void, ApiError>> bare_records(const server::db::Database& database, const Uuid& app,
                                                     std::uint64_t first) {
  // The row already carries its final status and latency, so the later updates write the same
  // values again and count only for their cost. Each request_id is new, so the conflict clause
  // does not come into play.
  static constexpr sql::Statement insert_trace = sql::Statement::both(
      "INSERT INTO endpoint_traces (id, request_id, project_id, operation, status, latency_ms, request, created_at) "
      "VALUES ($1, $2, $3, 'runtime.invoke', 'completed', 120, '{}', $4) ON CONFLICT (request_id) DO NOTHING");
  static constexpr sql::Statement insert_span = sql::Statement::both(
      "INSERT INTO trace_spans (id, trace_id, name, kind, observation_type, status, attributes) "
      "VALUES ($1, $2, 'runtime.invoke', 'embedded_runtime', 'generation', 'pending', '{}')");
  static constexpr sql::Statement complete_span =
      sql::Statement::both("UPDATE trace_spans SET status = 'completed', duration_ms = 120 WHERE id = $1");
  static constexpr sql::Statement complete_trace =
      sql::Statement::both("UPDATE endpoint_traces SET status = 'completed', latency_ms = 120 WHERE request_id = $1");
  for (std::size_t i = 0; i < kRecords; ++i) {
    const Uuid trace_id = Uuid::new_v4();
    // Serves as the trace's request id and as the span's own id, so this one value finds both rows
    // in the two updates.
    const Uuid request_id = Uuid::new_v4();
    // Follows the spacing of record(): with first = 100 and i = 5 the time is 105 ms after the
    // base.
    const Timestamp created = from_unix_ms(static_cast<std::int64_t>(1'760'000'000'000 + first + i));
    // Four statements a record make 400 a batch. They go to the pool one after another, with no
    // transaction opened around them here.
    WEXO_CO_CHECK(co_await server::db::execute(database.pool(), insert_trace, trace_id, request_id, app, created));
    WEXO_CO_CHECK(co_await server::db::execute(database.pool(), insert_span, request_id, trace_id));
    WEXO_CO_CHECK(co_await server::db::execute(database.pool(), complete_span, request_id));
    WEXO_CO_CHECK(co_await server::db::execute(database.pool(), complete_trace, request_id));
  }
  co_return Result<void, ApiError>();
}

void bare_runtime_trace_rows(benchmark::State& state, sql::Dialect dialect) {
  auto fixture = open_fixture(state, dialect);
  if (!fixture) return;
  std::uint64_t next = 0;
  for (auto _ : state) {
    auto done = wexo::testing::run_on(fixture->io, bare_records(*fixture->database, fixture->app, next));
    next += kRecords;
    if (!done) {
      std::fprintf(stderr, "failed: %s\n", done.error().debug().c_str());
      state.SkipWithError("statements failed");
      break;
    }
  }
  state.counters["records"] = kRecords;
}

void observation_upload(benchmark::State& state, sql::Dialect dialect) {
  auto fixture = open_fixture(state, dialect);
  if (!fixture) return;
  for (auto _ : state) {
    // The events get new observation ids for each upload, outside the timed part, and the upload
    // is moved into the ingestion. All iterations add to the same trace: 32 events each, 960 after
    // 30 iterations.
    state.PauseTiming();
    server::telemetry::TraceObservationUpload upload;
    for (std::size_t i = 0; i < kEvents; ++i) {
      ::wexo::telemetry::TraceDelivery delivery;
      delivery.observation_id = Uuid::new_v4();
      delivery.start_offset_ms = 10;
      delivery.end_offset_ms = 12;
      delivery.elapsed_ms = 2;
      upload.events.push_back(delivery);
    }
    state.ResumeTiming();
    auto done =
        wexo::testing::run_on(fixture->io, server::telemetry::ingest_trace_observations(
                                               *fixture->database, kGateway, fixture->request, std::move(upload)));
    if (!done) {
      std::fprintf(stderr, "failed: %s\n", done.error().debug().c_str());
      state.SkipWithError("statements failed");
      break;
    }
  }
  state.counters["events"] = kEvents;
}

// What an event costs without the ingestion: the root span read and one span insert.
asio::awaitable<Result<void, ApiError>> bare_events(const server::db::Database& database, const Uuid& request,
                                                    const Uuid& trace) {
  // Spans inserted by bare_events all carry a parent, so the root stays the single match however
  // many have been added.
  static constexpr sql::Statement find_root = sql::Statement::both(
      "SELECT id FROM trace_spans WHERE trace_id = $1 AND parent_span_id IS NULL ORDER BY created_at, id LIMIT 1");
  static constexpr sql::Statement insert_span = sql::Statement::both(
      "INSERT INTO trace_spans (id, trace_id, parent_span_id, name, kind, observation_type, status, duration_ms, "
      "attributes) VALUES ($1, $2, $3, 'Deliver', 'delivery', 'span', 'completed', 2, '{}')");
  for (std::size_t i = 0; i < kEvents; ++i) {
    // Read again for each event although the answer does not change, so that the pair of
    // statements runs 32 times, 64 statements in all. The id found is not used further: `request`
    // is already the root's id and serves as the parent.
    auto root = co_await database.pool().fetch_one<Uuid>(find_root, trace);
    if (!root) co_return unexpected(ApiError::internal());
    WEXO_CO_CHECK(co_await server::db::execute(database.pool(), insert_span, Uuid::new_v4(), trace, request));
  }
  co_return Result<void, ApiError>();
}

void bare_observation_rows(benchmark::State& state, sql::Dialect dialect) {
  auto fixture = open_fixture(state, dialect);
  if (!fixture) return;
  for (auto _ : state) {
    auto done = wexo::testing::run_on(fixture->io, bare_events(*fixture->database, fixture->request, fixture->trace));
    if (!done) {
      std::fprintf(stderr, "failed: %s\n", done.error().debug().c_str());
      state.SkipWithError("statements failed");
      break;
    }
  }
  state.counters["events"] = kEvents;
}

// Both the number of traces opened and the iteration count in the registrations. Each upload uses
// up one trace, so the two have to match.
constexpr std::size_t kRelayedUploads = 200;

// The body a relayed chat call's gateway uploads, with its request and observation ids.
std::string relayed_upload_body(const Uuid& request) {
  // Both providerStage events carry this id, so the start and the completion speak of the same
  // observation; the delivery gets an id of its own.
  const std::string stage = Uuid::new_v4().to_string();
  // The input summary repeats the request that open_relayed_trace stores: model fixed, not
  // streamed, one user message Hello. Change the two together.
  return R"({"requestId":")" + request.to_string() +
         R"(","events":[{"type":"invocationStarted","provider_key":"fixed","capability":"chat","model":"gpt-test"},)"
         R"({"type":"providerStage","observation_id":")" +
         stage +
         R"(","stage":"validate","status":"started","start_offset_ms":1},)"
         R"({"type":"providerStage","observation_id":")" +
         stage +
         R"(","stage":"validate","status":"completed","start_offset_ms":1,"end_offset_ms":1,"elapsed_ms":0},)"
         R"({"type":"delivery","observation_id":")" +
         Uuid::new_v4().to_string() +
         R"(","status":"delivered","start_offset_ms":1,"end_offset_ms":5,"elapsed_ms":3}],"droppedEvents":0,)"
         R"("rootInputSummary":{"value":{"messages":[{"content":"Hello","role":"user"}],"model":"fixed",)"
         R"("stream":false},"truncated":false},"rootOutputSummary":{"value":{"choices":[{"finish_reason":"stop",)"
         R"("index":0,"message":{"content":"Hello from the upstream.","role":"assistant"}}],"created":1700000000,)"
         R"("id":"chatcmpl-bench","model":"gpt-test","object":"chat.completion","usage":{"completion_tokens":4,)"
         R"("prompt_tokens":1,"total_tokens":5}},"truncated":false}})";
}

// The trace of a relayed call as the Server opens it: served by the gateway's session, the root
// span's id the request's, the provider key scoped to the gateway.
bool open_relayed_trace(UploadFixture& fixture, const Uuid& session, const Uuid& request) {
  // The upload body names the provider as plain `fixed`, while the trace and its root span hold
  // the key scoped to the gateway.
  const std::string provider = server::db::scoped_provider_key(kGateway, "fixed");
  Json input = Json::object();
  input["model"] = "fixed";
  input["stream"] = false;
  Json message = Json::object();
  message["content"] = "Hello";
  message["role"] = "user";
  input["messages"] = Json::array({message});
  server::db::NewEndpointTrace t;
  t.request_id = request;
  t.project_id = fixture.app;
  t.gateway_session_id = session;
  t.operation = "chat.completions";
  t.provider_key = provider;
  t.capability_kind = "chat";
  t.request = input;
  // No trace id is set, unlike in the fixture's two separate inserts: the trace and its root go to
  // open_endpoint_trace together.
  server::db::NewTraceSpan root{.id = request,
                                .name = "agent.invoke",
                                .kind = "provider",
                                .observation_type = "generation",
                                .provider_key = provider,
                                .capability_kind = "chat",
                                .model = "gpt-test",
                                .input_summary = input};
  root.attributes["profileId"] = Uuid::new_v4().to_string();
  root.attributes["version"] = 1;
  return fixture.run(fixture.database->open_endpoint_trace(t, root)).has_value();
}

// With `uploading` false the same set-up is followed by an empty loop, so what sets the two
// benchmarks apart is the uploads alone.
void relayed_call_upload(benchmark::State& state, sql::Dialect dialect, bool uploading = true) {
  auto fixture = open_fixture(state, dialect);
  if (!fixture) return;
  static constexpr sql::Statement add_session = sql::Statement::both(
      "INSERT INTO agent_gateway_sessions (id, gateway_id, session_id, status) VALUES ($1, $2, $3, 'connected')");
  // The traces refer to the session by this session_id, not by the row's own id, for which the
  // insert takes a separate Uuid.
  const Uuid session = Uuid::new_v4();
  if (!fixture->run(server::db::execute(fixture->database->pool(), add_session, Uuid::new_v4(), std::string(kGateway),
                                        session))) {
    state.SkipWithError("session insert failed");
    return;
  }
  const server::AppState app_state = wexo::bench::bench_app_state(*fixture->database, kPepper);
  const net::HttpHeaders headers{{"authorization", fixture->authorization}};
  // The traces are open before the uploads begin.
  std::vector<std::string> bodies;
  // Body i names the trace opened in step i and is sent once, so no upload meets a trace that an
  // earlier one has already filled.
  for (std::size_t i = 0; i < kRelayedUploads; ++i) {
    const Uuid request = Uuid::new_v4();
    if (!open_relayed_trace(*fixture, session, request)) {
      state.SkipWithError("trace opening failed");
      return;
    }
    bodies.push_back(relayed_upload_body(request));
  }
  std::size_t next = 0;
  for (auto _ : state) {
    // Guards the index into `bodies`. `next` moves only when uploading, so the empty loop does not
    // get here.
    if (next == bodies.size()) {
      state.SkipWithError("more iterations than open traces");
      break;
    }
    if (!uploading) continue;
    // Decoding the JSON belongs in the timed part, because the route does it for each request.
    auto body = json::decode_json_body<control::UploadRuntimeTraceObservations>("application/json", bodies[next++]);
    if (!body) {
      state.SkipWithError("body refused");
      break;
    }
    server::router::JsonBody<control::UploadRuntimeTraceObservations> upload{std::move(body).value()};
    auto reply = wexo::testing::run_on(
        fixture->io, server::api::upload_runtime_trace_observations(app_state, headers, std::move(upload)));
    if (!reply) {
      std::fprintf(stderr, "upload failed: %s\n", reply.error().debug().c_str());
      state.SkipWithError("upload failed");
      break;
    }
  }
}

void BM_RuntimeTraceBatchSqlite(benchmark::State& s) { runtime_trace_batch(s, sql::Dialect::sqlite); }
void BM_BareRuntimeTraceRowsSqlite(benchmark::State& s) { bare_runtime_trace_rows(s, sql::Dialect::sqlite); }
void BM_ObservationUploadSqlite(benchmark::State& s) { observation_upload(s, sql::Dialect::sqlite); }
void BM_BareObservationRowsSqlite(benchmark::State& s) { bare_observation_rows(s, sql::Dialect::sqlite); }
void BM_RelayedCallUploadSqlite(benchmark::State& s) { relayed_call_upload(s, sql::Dialect::sqlite); }
void BM_RelayedCallTracesSqlite(benchmark::State& s) { relayed_call_upload(s, sql::Dialect::sqlite, false); }
void BM_RelayedCallUploadPostgres(benchmark::State& s) { relayed_call_upload(s, sql::Dialect::postgres); }
void BM_RuntimeTraceBatchPostgres(benchmark::State& s) { runtime_trace_batch(s, sql::Dialect::postgres); }
void BM_BareRuntimeTraceRowsPostgres(benchmark::State& s) { bare_runtime_trace_rows(s, sql::Dialect::postgres); }
void BM_ObservationUploadPostgres(benchmark::State& s) { observation_upload(s, sql::Dialect::postgres); }
void BM_BareObservationRowsPostgres(benchmark::State& s) { bare_observation_rows(s, sql::Dialect::postgres); }

// Each of the three repetitions calls the benchmark again with a new fixture, so its 30 iterations
// cover 3,000 records or 960 events. The fixed count lets the tables grow by the same number of
// batches on both sides of a comparison, and the aggregates include the median.
#define WEXO_UPLOAD_BENCH(name) \
  BENCHMARK(name)->Unit(benchmark::kMillisecond)->Iterations(30)->Repetitions(3)->ReportAggregatesOnly(true)
WEXO_UPLOAD_BENCH(BM_RuntimeTraceBatchSqlite);
WEXO_UPLOAD_BENCH(BM_BareRuntimeTraceRowsSqlite);
WEXO_UPLOAD_BENCH(BM_ObservationUploadSqlite);
WEXO_UPLOAD_BENCH(BM_BareObservationRowsSqlite);
// Registered without the macro, because the iteration count has to equal the number of traces
// opened. This is one run of 200 uploads, so there is no median to read.
BENCHMARK(BM_RelayedCallUploadSqlite)->Unit(benchmark::kMillisecond)->Iterations(kRelayedUploads);
BENCHMARK(BM_RelayedCallTracesSqlite)->Unit(benchmark::kMillisecond)->Iterations(kRelayedUploads);
WEXO_UPLOAD_BENCH(BM_RuntimeTraceBatchPostgres);
WEXO_UPLOAD_BENCH(BM_BareRuntimeTraceRowsPostgres);
WEXO_UPLOAD_BENCH(BM_ObservationUploadPostgres);
WEXO_UPLOAD_BENCH(BM_BareObservationRowsPostgres);
BENCHMARK(BM_RelayedCallUploadPostgres)->Unit(benchmark::kMillisecond)->Iterations(kRelayedUploads);

}  // namespace
