// POST /v1/agent-gateway/runtime-trace-observations on the built program with SQLite and
// PostgreSQL: a gateway with a device token uploads the observations of traces its sessions served.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "common/json/reader.hpp"
#include "common/json/writer.hpp"
#include "common/time/timestamp.hpp"
#include "server/db/database.hpp"
#include "server/db/trace_rows.hpp"
#include "tests/program/support/gateway_program.hpp"

namespace wexo::cli {
namespace trace_observation_upload_test {

class TraceObservationUpload : public wexo::testing::GatewayProgramTest {
 protected:
  TraceObservationUpload() : GatewayProgramTest("trace-observation-admin-key-0123456789", "dep_trace_observation") {}

  void SetUp() override {
    GatewayProgramTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    app_ = add_app("demo", "owner-1", "Demo").id;
  }

  Uuid session(const std::string& gateway_id, const std::string& status) {
    static constexpr sql::Statement q = sql::Statement::both(
        "INSERT INTO agent_gateway_sessions (id, gateway_id, session_id, status) VALUES ($1, $2, $3, $4)");
    const Uuid id = Uuid::new_v4();
    exec(q, Uuid::new_v4(), gateway_id, id, status);
    return id;
  }
  // A trace of a new request served through `session` (none: no recorded session), with its root
  // span (id = request id); the request id.
  Uuid traced(std::optional<Uuid> session) {
    server::db::NewEndpointTrace t;
    t.request_id = Uuid::new_v4();
    t.project_id = app_;
    t.gateway_session_id = session;
    t.operation = "chat.completions";
    t.request = Json::object();
    auto trace_id = io_.run(db_->insert_endpoint_trace(t));
    if (!trace_id) throw std::runtime_error("insert_endpoint_trace: " + trace_id.error().debug());
    server::db::NewTraceSpan root{.id = t.request_id,
                                  .trace_id = *trace_id,
                                  .name = "agent.invoke",
                                  .kind = "provider",
                                  .observation_type = "generation"};
    auto made = io_.run(db_->insert_trace_span(root));
    if (!made) throw std::runtime_error("insert_trace_span: " + made.error().debug());
    trace_ids_[t.request_id] = *trace_id;
    return t.request_id;
  }
  std::vector<server::db::TraceSpanRow> spans(const Uuid& request) {
    auto rows = io_.run(db_->list_trace_spans(trace_ids_.at(request)));
    if (!rows) throw std::runtime_error("list_trace_spans: " + rows.error().debug());
    return std::move(rows).value();
  }

  static std::string body(const Uuid& request, const std::string& events, const std::string& rest = "") {
    return R"({"requestId":")" + request.to_string() + R"(","events":)" + events + rest + "}";
  }
  static std::string delivery_event(const Uuid& id) {
    return R"([{"type":"delivery","observation_id":")" + id.to_string() +
           R"(","status":"delivered","start_offset_ms":5,"end_offset_ms":9,"elapsed_ms":4}])";
  }
  Answer upload(const std::string& text, const std::optional<std::string>& token) {
    return call("POST", "/v1/agent-gateway/runtime-trace-observations", text, token);
  }

  Uuid app_;
  std::map<Uuid, Uuid> trace_ids_;
};

TEST_P(TraceObservationUpload, OnlyTheGatewayWhoseSessionServedTheTraceMayUpload) {
  const std::string token = device_token("gw-1");
  const Uuid earlier_session = session("gw-1", "disconnected");
  session("gw-1", "connected");
  const Uuid other_session = session("gw-2", "connected");
  const Uuid own = traced(earlier_session);
  const Uuid others = traced(other_session);
  const Uuid unserved = traced(std::nullopt);

  for (const Uuid& request : {others, Uuid::new_v4(), unserved}) {
    const Answer refused = upload(body(request, delivery_event(Uuid::new_v4())), token);
    EXPECT_EQ(refused.status, 403) << refused.body;
    EXPECT_EQ(refused.message(), "forbidden");
  }
  EXPECT_EQ(spans(others).size(), 1u);
  EXPECT_EQ(spans(unserved).size(), 1u);
  EXPECT_EQ(upload(body(own, delivery_event(Uuid::new_v4())), std::nullopt).status, 401);

  // Accepted after the gateway reconnected: ownership goes by gateway, not by session.
  const Uuid delivery_id = Uuid::new_v4();
  const Answer accepted = upload(body(own, delivery_event(delivery_id)), token);
  ASSERT_EQ(accepted.status, 200) << accepted.body;
  EXPECT_EQ(accepted.body, R"({"acceptedRequestId":")" + own.to_string() + R"("})");
  const auto rows = spans(own);
  ASSERT_EQ(rows.size(), 2u);
  const auto& deliver = rows[0].id == delivery_id ? rows[0] : rows[1];
  EXPECT_EQ(deliver.id, delivery_id);
  EXPECT_EQ(deliver.name, "Deliver");
  EXPECT_EQ(deliver.parent_span_id, own);
}

TEST_P(TraceObservationUpload, BodiesAreReadBeforeTheTokenAndValidatedWhole) {
  const std::string token = device_token("gw-1");
  const Uuid request = traced(session("gw-1", "connected"));

  const Answer empty = upload(body(request, "[]"), token);
  EXPECT_EQ(empty.status, 400) << empty.body;
  EXPECT_EQ(empty.code(), "INVALID_REQUEST");
  EXPECT_EQ(empty.message(), "trace telemetry batch size is out of range");

  const std::string extra = body(request, delivery_event(Uuid::new_v4()), R"(,"extra":1)");
  const std::string repeated = body(request, delivery_event(Uuid::new_v4()), R"(,"droppedEvents":1,"droppedEvents":2)");
  const std::string no_events = R"({"requestId":")" + request.to_string() + R"("})";
  const std::string null_dropped = body(request, delivery_event(Uuid::new_v4()), R"(,"droppedEvents":null)");
  const std::string bad_event =
      body(request, R"([{"type":"delivery","observation_id":"x","status":"delivered","start_offset_ms":1,)"
                    R"("end_offset_ms":1,"elapsed_ms":0,"unknown":1}])");
  for (const std::string& text : {extra, repeated, no_events, null_dropped, bad_event}) {
    const Answer refused = upload(text, std::nullopt);
    EXPECT_EQ(refused.status, 422) << text << ": " << refused.body;
    EXPECT_EQ(refused.body.rfind("Failed to deserialize the JSON body into the target type", 0), 0u) << refused.body;
  }
  EXPECT_EQ(spans(request).size(), 1u);

  // Only an output summary: accepted, with its flags on the root span.
  const Answer summary = upload(
      body(request, "[]", R"(,"droppedEvents":0,"rootOutputSummary":{"value":"done","truncated":false})"), token);
  ASSERT_EQ(summary.status, 200) << summary.body;
  EXPECT_EQ(summary.body, R"({"acceptedRequestId":")" + request.to_string() + R"("})");
  const auto rows = spans(request);
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_TRUE(rows[0].output_summary);
  EXPECT_EQ(json::write_json(*rows[0].output_summary), R"("done")");
  EXPECT_EQ(json::write_json(rows[0].attributes),
            R"({"_wexoTraceIo":{"outputCanonical":true,"outputTruncated":false}})");
}

// The credential is looked up with the trace in one read and its last use written with the
// observations: every upload with an active token records it, accepted or refused after the check,
// and an expired or revoked token is refused with nothing written.
TEST_P(TraceObservationUpload, EveryUploadWithAnActiveTokenRecordsItsUseAndNoOtherDoes) {
  static constexpr sql::Statement last_used = sql::Statement::both(
      "SELECT COUNT(*) FROM agent_gateway_authorizations WHERE gateway_id = $1 AND last_used_at IS NOT NULL");
  static constexpr sql::Statement forget =
      sql::Statement::both("UPDATE agent_gateway_authorizations SET last_used_at = NULL WHERE gateway_id = $1");
  static constexpr sql::Statement revoke = sql::Statement::both(
      "UPDATE agent_gateway_authorizations SET status = 'revoked', revoked_at = token_expires_at WHERE gateway_id = $1");
  static constexpr sql::Statement expire = sql::Statement::both(
      "UPDATE agent_gateway_authorizations SET token_expires_at = '2000-01-01T00:00:00.000Z' WHERE gateway_id = $1");
  const std::string token = device_token("gw-1");
  const Uuid own = traced(session("gw-1", "connected"));
  const Uuid others = traced(session("gw-2", "connected"));
  const Uuid untraced = Uuid::new_v4();
  const auto used = [&] { return value<std::int64_t>(last_used, std::string("gw-1")) == 1; };

  struct Case {
    const char* name;
    Uuid request;
    std::string events;
    int status;
  };
  const Case cases[] = {
      {"accepted", own, delivery_event(Uuid::new_v4()), 200},
      {"another gateway's trace", others, delivery_event(Uuid::new_v4()), 403},
      {"no events", own, "[]", 400},
  };
  for (const Case& c : cases) {
    exec(forget, std::string("gw-1"));
    const Answer answer = upload(body(c.request, c.events), token);
    EXPECT_EQ(answer.status, c.status) << c.name << ": " << answer.body;
    EXPECT_TRUE(used()) << c.name;
  }
  // A request the Server has no trace of: refused, and only the use is written.
  exec(forget, std::string("gw-1"));
  EXPECT_EQ(upload(body(untraced, delivery_event(Uuid::new_v4())), token).status, 403);
  EXPECT_TRUE(used());
  const auto rows = spans(own);
  EXPECT_EQ(rows.size(), 2u);

  for (const sql::Statement* change : {&expire, &revoke}) {
    exec(forget, std::string("gw-1"));
    exec(*change, std::string("gw-1"));
    const Answer refused = upload(body(own, delivery_event(Uuid::new_v4())), token);
    EXPECT_EQ(refused.status, 403) << refused.body;
    EXPECT_FALSE(used());
  }
  EXPECT_EQ(spans(own).size(), 2u);
}

// The writes that the upload's read calls for run in the read's transaction and end as the events
// do: an event whose observation id another span holds (here the root span's) ends the upload with
// the conflict, the events before it stored and the credential's use recorded; the next upload
// reads what those writes left.
TEST_P(TraceObservationUpload, AConflictingEventEndsTheUploadWithTheWritesBeforeItKept) {
  static constexpr sql::Statement forget =
      sql::Statement::both("UPDATE agent_gateway_authorizations SET last_used_at = NULL WHERE gateway_id = $1");
  static constexpr sql::Statement last_used = sql::Statement::both(
      "SELECT COUNT(*) FROM agent_gateway_authorizations WHERE gateway_id = $1 AND last_used_at IS NOT NULL");
  const std::string token = device_token("gw-1");
  const Uuid request = traced(session("gw-1", "connected"));
  exec(forget, std::string("gw-1"));
  const Uuid first = Uuid::new_v4();
  const Uuid later = Uuid::new_v4();
  auto delivery = [](const Uuid& id) {
    return R"({"type":"delivery","observation_id":")" + id.to_string() +
           R"(","status":"delivered","start_offset_ms":5,"end_offset_ms":9,"elapsed_ms":4})";
  };
  const std::string events = "[" + delivery(first) + "," + delivery(request) + "," + delivery(later) + "]";
  const Answer refused =
      upload(body(request, events, R"(,"rootOutputSummary":{"value":"done","truncated":false})"), token);
  EXPECT_EQ(refused.status, 400) << refused.body;
  EXPECT_EQ(refused.message(), std::string(server::db::kObservationIdConflict));
  EXPECT_EQ(value<std::int64_t>(last_used, std::string("gw-1")), 1);
  auto rows = spans(request);
  ASSERT_EQ(rows.size(), 2u);
  const auto& root = rows[0].id == request ? rows[0] : rows[1];
  const auto& stored = rows[0].id == request ? rows[1] : rows[0];
  EXPECT_EQ(stored.id, first);
  EXPECT_EQ(root.name, "agent.invoke");
  EXPECT_FALSE(root.output_summary);  // the summaries come after the events

  // Again without the conflicting event: the first delivery is updated in place, the rest written.
  const std::string again = "[" + delivery(first) + "," + delivery(later) + "]";
  const Answer accepted =
      upload(body(request, again, R"(,"rootOutputSummary":{"value":"done","truncated":false})"), token);
  ASSERT_EQ(accepted.status, 200) << accepted.body;
  rows = spans(request);
  EXPECT_EQ(rows.size(), 3u);
  for (const auto& row : rows) {
    if (row.id == request) {
      EXPECT_TRUE(row.output_summary);
    }
  }
}

// The root span of a trace is its first parentless span by creation time, and by id among those
// made at the same time: the upload's observations go under it and its summaries onto it.
TEST_P(TraceObservationUpload, TheRootSpanIsTheFirstParentlessSpanByTimeThenId) {
  static constexpr sql::Statement root_span = sql::Statement::both(
      "INSERT INTO trace_spans (id, trace_id, name, kind, status, created_at) "
      "VALUES ($1, $2, 'agent.invoke', 'provider', 'pending', $3)");
  const auto id_from = [](std::uint8_t first) {
    Uuid::Octets bytes{};
    bytes.fill(0x11);
    bytes[0] = first;
    return Uuid(bytes);
  };
  const std::string token = device_token("gw-1");
  const Uuid request = traced(session("gw-1", "connected"));  // its root span made now
  const Uuid trace = trace_ids_.at(request);
  const Uuid tied_higher = id_from(0x02);
  const Uuid tied_lower = id_from(0x01);
  const Uuid later_lowest = id_from(0x00);
  exec(root_span, tied_higher, trace, from_unix_ms(1'000'000'000'000));
  exec(root_span, later_lowest, trace, from_unix_ms(1'000'000'500'000));
  exec(root_span, tied_lower, trace, from_unix_ms(1'000'000'000'000));

  const Uuid delivery = Uuid::new_v4();
  const Answer accepted = upload(
      body(request, delivery_event(delivery), R"(,"rootOutputSummary":{"value":"done","truncated":false})"), token);
  ASSERT_EQ(accepted.status, 200) << accepted.body;
  bool found = false;
  for (const auto& row : spans(request)) {
    if (row.id == delivery) {
      found = true;
      EXPECT_EQ(row.parent_span_id, std::optional<Uuid>(tied_lower));
    } else {
      EXPECT_EQ(row.output_summary.has_value(), row.id == tied_lower) << row.id.to_string();
    }
  }
  EXPECT_TRUE(found);
}

INSTANTIATE_TEST_SUITE_P(BothDialects, TraceObservationUpload,
                         ::testing::Values(sql::Dialect::sqlite, sql::Dialect::postgres),
                         wexo::testing::program_dialect_name);

}  // namespace trace_observation_upload_test
}  // namespace wexo::cli
