// POST /v1/agent-gateway/runtime-traces on the built program with SQLite and PostgreSQL: a gateway
// with a device token uploads the trace records of its embedded runtime for a deployment it is
// assigned to; each record becomes one endpoint trace with one root span.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json/reader.hpp"
#include "common/json/writer.hpp"
#include "server/db/database.hpp"
#include "server/db/trace_rows.hpp"
#include "tests/program/support/gateway_program.hpp"
#include "tests/program/support/live_gateway.hpp"
// After the Server state: relay_registry.hpp names ::wexo::telemetry as `telemetry`.
#include "server/telemetry/runtime_trace_id.hpp"

namespace wexo::cli {
namespace runtime_trace_upload_test {

// Uploads batches of trace records to the running program and checks both the replies and the rows
// left in endpoint_traces and trace_spans. record builds a valid record that a test alters, batch
// wraps records for one deployment, and upload posts them with a gateway's token. trace_of then
// finds the stored row by deriving its request id from the gateway and record ids, the same
// derivation that lets a second upload refresh a row instead of adding one. A gateway has to be
// assigned to the deployment before its uploads are accepted; connect does that for a gateway with
// a live session, and the tests do it themselves for one without.
constexpr std::uint64_t kCreatedAtMs = 1'760'000'000'123;

class RuntimeTraceUpload : public wexo::testing::GatewayProgramTest {
 protected:
  RuntimeTraceUpload() : GatewayProgramTest("runtime-trace-upload-admin-key-0123456789", "dep_runtime_trace_upload") {}

  void SetUp() override {
    GatewayProgramTest::SetUp();
    // The base SetUp may skip or fail, which returns only from that function; without this check
    // the calls below would run against a program that is not ready.
    if (HasFatalFailure() || IsSkipped()) return;
    app_ = add_app("demo", "owner-1", "Demo").id;
    development_ = deployment(app_, "development").id;
  }

  // A valid record; `changes` are merged over it (a null member removes the key).
  static Json record(const std::string& id, const Json& changes = Json::object()) {
    Json r = Json::object();
    r["id"] = id;
    r["projectId"] = "demo";
    r["invocationId"] = "inv-" + id;
    r["endpoint"] = "chat";
    r["agent"] = "helper";
    r["provider"] = "p1";
    r["capability"] = "chat";
    r["status"] = "completed";
    r["durationMs"] = 25;
    r["createdAtMs"] = kCreatedAtMs;
    // The merge is shallow: a value replaces the whole member. For example {"agent":null} drops
    // the key, so the record is sent without an agent rather than with a null one.
    for (const auto& [key, value] : changes.items()) {
      if (value.is_null()) {
        r.erase(key);
      } else {
        r[key] = value;
      }
    }
    return r;
  }
  static std::string batch(const Uuid& deployment, const std::vector<Json>& records) {
    Json body = Json::object();
    body["deploymentId"] = deployment.to_string();
    // Created as an array before the loop, so that an empty batch is sent as "traces":[] and
    // reaches the size check.
    body["traces"] = Json::array();
    for (const Json& r : records) body["traces"].push_back(r);
    return json::write_json(body);
  }
  // The token includes its scheme, as in "Bearer ...", so a test can send another spelling of it.
  Answer upload(const std::string& text, const std::optional<std::string>& token) {
    return call("POST", "/v1/agent-gateway/runtime-traces", text, token);
  }
  // The exact reply text: the ids have to come back in the order in which they were sent, not
  // merely as a set.
  static std::string accepted(const std::vector<std::string>& ids) {
    Json reply = Json::object();
    reply["acceptedTraceIds"] = Json::array();
    for (const std::string& id : ids) reply["acceptedTraceIds"].push_back(id);
    return json::write_json(reply);
  }

  // The trace stored for the gateway's record, if any.
  std::optional<server::db::EndpointTraceListRow> trace_of(const std::string& gateway, const std::string& id) {
    // Both the gateway and the record id enter the derived id, so the same record id sent by two
    // gateways names two different traces.
    server::db::EndpointTraceFilter filter;
    filter.request_id = server::telemetry::runtime_trace_id("request", gateway, id);
    auto rows = io_.run(db_->list_endpoint_traces(filter));
    // A database error throws, so it cannot be mistaken for "no such trace", which is the nullopt
    // below.
    if (!rows) throw std::runtime_error("list_endpoint_traces: " + rows.error().debug());
    if (rows->empty()) return std::nullopt;
    return rows->front();
  }
  std::vector<server::db::TraceSpanRow> spans_of(const Uuid& trace_id) {
    auto rows = io_.run(db_->list_trace_spans(trace_id));
    if (!rows) throw std::runtime_error("list_trace_spans: " + rows.error().debug());
    return std::move(rows).value();
  }
  // Any name other than endpoint_traces counts trace_spans.
  std::int64_t count(const std::string& table) {
    const sql::Statement q = sql::Statement::both(table == "endpoint_traces" ? "SELECT COUNT(*) FROM endpoint_traces"
                                                                             : "SELECT COUNT(*) FROM trace_spans");
    return value<std::int64_t>(q);
  }

  std::string ws_url() const { return "ws://127.0.0.1:" + std::to_string(port_) + "/v1/agent-gateway/connect"; }
  // A gateway authorized for a new machine, assigned to the deployment, connected and welcomed.
  std::unique_ptr<wexo::testing::LiveGateway> connect(const std::string& gateway_id, const Uuid& deployment_id,
                                                      std::string& token) {
    // Prepares in the database what a gateway needs before it may connect: the machine's public
    // key, an authorization for that machine and the assignment to the deployment. Only then is
    // the connection opened.
    gateway::MachineIdentity identity = gateway::MachineIdentity::generate().value();
    static constexpr sql::Statement machine =
        sql::Statement::both("INSERT INTO agent_gateway_machines (machine_id, public_key) VALUES ($1, $2)");
    exec(machine, identity.machine_id, identity.public_key);
    server::db::IssuedGatewayCredential issued = server::auth::issue_gateway_credential(kPepper);
    // Copied out here because `issued` is moved into create_gateway_authorization below.
    token = issued.token;
    auto made =
        io_.run(db_->create_gateway_authorization(gateway_id, identity.machine_id, std::nullopt, std::move(issued)));
    if (!made) throw std::runtime_error("create_gateway_authorization: " + made.error().debug());
    assign(deployment_id, gateway_id);
    auto live = std::make_unique<wexo::testing::LiveGateway>(io_.executor(), ws_url(), std::move(identity), token);
    EXPECT_TRUE(live->hello()) << gateway_id;
    // The WebSocket client was given the bare token; the uploads need the scheme in front, so it
    // is added only after connecting.
    token = "Bearer " + token;
    return live;
  }

  Uuid app_;
  Uuid development_;
};

TEST_P(RuntimeTraceUpload, BatchesOfOneToOneHundredAreStoredOnceAndRefreshedWhenSentAgain) {
  assign(development_, "gw-1");
  const std::string token = device_token("gw-1");

  std::vector<Json> records;
  std::vector<std::string> ids;
  // 101 records are one over the limit. Dropping the last one later gives exactly 100, so both
  // sides of the bound are tested with the same data.
  for (int i = 0; i < 101; ++i) {
    ids.push_back("trace-" + std::to_string(i));
    records.push_back(record(ids.back()));
  }
  const Answer too_many = upload(batch(development_, records), token);
  EXPECT_EQ(too_many.status, 400) << too_many.body;
  EXPECT_EQ(too_many.code(), "INVALID_REQUEST");
  EXPECT_EQ(too_many.message(), "runtime trace batches must contain between 1 and 100 records");
  const Answer none = upload(batch(development_, {}), token);
  EXPECT_EQ(none.status, 400) << none.body;
  EXPECT_EQ(none.message(), "runtime trace batches must contain between 1 and 100 records");
  // A batch of the wrong size is refused as a whole: none of its 101 valid records is stored.
  EXPECT_EQ(count("endpoint_traces"), 0);

  records.pop_back();
  ids.pop_back();
  const Answer first = upload(batch(development_, records), token);
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.body, accepted(ids));
  EXPECT_EQ(count("endpoint_traces"), 100);
  EXPECT_EQ(count("trace_spans"), 100);

  // Sent again with other outcomes, after the stored completion times were moved into the past.
  exec(sql::Statement::both("UPDATE endpoint_traces SET completed_at = $1"), from_unix_ms(1'000'000'000'000));
  exec(sql::Statement::both("UPDATE trace_spans SET completed_at = $1"), from_unix_ms(1'000'000'000'000));
  // The ids stay the same and only the outcome changes, so the unchanged row counts below show an
  // update in place.
  for (Json& r : records) {
    r["status"] = "cancelled";
    r["durationMs"] = 77;
  }
  const Answer again = upload(batch(development_, records), token);
  ASSERT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(again.body, accepted(ids));
  EXPECT_EQ(count("endpoint_traces"), 100);
  EXPECT_EQ(count("trace_spans"), 100);
  for (const std::string& id : {ids.front(), ids.back()}) {
    const auto trace = trace_of("gw-1", id);
    ASSERT_TRUE(trace) << id;
    EXPECT_EQ(trace->status, "cancelled");
    EXPECT_EQ(trace->latency_ms, 77);
    ASSERT_TRUE(trace->completed_at);
    // The bound lies between the time written by the UPDATE, 1'000'000'000'000, and the present,
    // so passing it proves that the second upload set the completion time anew.
    EXPECT_GT(to_unix_ms(*trace->completed_at), 1'500'000'000'000);
    // The creation time still comes from the record; the second upload does not move it.
    EXPECT_EQ(to_unix_ms(trace->created_at), static_cast<std::int64_t>(kCreatedAtMs));
    const auto spans = spans_of(trace->id);
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_EQ(spans[0].status, "cancelled");
    EXPECT_EQ(spans[0].duration_ms, 77);
    ASSERT_TRUE(spans[0].completed_at);
    EXPECT_GT(to_unix_ms(*spans[0].completed_at), 1'500'000'000'000);
  }
}

TEST_P(RuntimeTraceUpload, RefusalsNameTheirCauseAndKeepWhatWasStoredBefore) {
  assign(development_, "gw-1");
  const std::string token = device_token("gw-1");
  // Belongs to the same App, but gw-1 is never assigned to it. The 403 below therefore depends on
  // the deployment, not on the App.
  const Uuid staging = add_deployment(app_, "staging", from_unix_ms(2'000'000));
  add_app("other", "owner-2", "Other");

  const Answer unassigned = upload(batch(staging, {record("a")}), token);
  EXPECT_EQ(unassigned.status, 403) << unassigned.body;
  EXPECT_EQ(unassigned.message(), "forbidden");

  // One altered field for each case, with the exact message expected for it.
  struct Case {
    std::string what;
    Json changes;
    std::string message;
  };
  // The values sit just past their limits: a day is 86,400,000 ms, so 86400001 is one too many;
  // 2^63 is one above the largest signed 64-bit value; and 8210266876800000 is one above the
  // latest time stored further down. The last two are refused with a message that lacks the
  // "invalid runtime definition" prefix.
  const std::vector<Case> cases = {
      {"no creation time", json::read_json(R"({"createdAtMs":0})").value(),
       "invalid runtime definition: runtime trace timestamp is invalid"},
      {"longer than a day", json::read_json(R"({"durationMs":86400001})").value(),
       "invalid runtime definition: runtime trace duration is invalid"},
      {"pending", json::read_json(R"({"status":"pending"})").value(),
       "invalid runtime definition: runtime trace status is invalid"},
      {"2^63", json::read_json(R"({"createdAtMs":9223372036854775808})").value(), "runtime trace timestamp is invalid"},
      {"after the year 262142", json::read_json(R"({"createdAtMs":8210266876800000})").value(),
       "runtime trace timestamp is invalid"},
  };
  for (const Case& c : cases) {
    const Answer refused = upload(batch(development_, {record("bad", c.changes)}), token);
    EXPECT_EQ(refused.status, 400) << c.what << ": " << refused.body;
    EXPECT_EQ(refused.code(), "INVALID_REQUEST") << c.what;
    EXPECT_EQ(refused.message(), c.message) << c.what;
  }
  // Nothing is left behind by the five refusals or by the unassigned deployment.
  EXPECT_EQ(count("endpoint_traces"), 0);

  // The last millisecond of the year 9999 and of the year 262142 are stored, and listed, as sent.
  const struct {
    std::string id;
    std::int64_t created_at_ms;
    std::string listed;
  } far[] = {{"end-of-9999", 253'402'300'799'999, "9999-12-31T23:59:59.999Z"},
             {"latest", 8'210'266'876'799'999, "262142-12-31T23:59:59.999Z"}};
  for (const auto& f : far) {
    Json changes = Json::object();
    changes["createdAtMs"] = f.created_at_ms;
    const Answer stored = upload(batch(development_, {record(f.id, changes)}), token);
    ASSERT_EQ(stored.status, 200) << stored.body;
    EXPECT_EQ(to_unix_ms(trace_of("gw-1", f.id)->created_at), f.created_at_ms);
    // The filter takes the stored trace's own id, not the id the gateway gave its record.
    const Answer listed = call("GET", "/v1/apps/demo/traces?traceId=" + trace_of("gw-1", f.id)->id.to_string());
    ASSERT_EQ(listed.status, 200) << listed.body;
    ASSERT_EQ(listed.json["traces"].size(), 1u) << listed.body;
    // Years beyond 9999 are written with all their digits and no sign in front.
    EXPECT_EQ(listed.json["traces"][0]["createdAt"], Json(f.listed)) << listed.body;
  }

  // The third record names another App: the first two stay stored.
  const Answer third =
      upload(batch(development_, {record("one"), record("two"),
                                  record("three", json::read_json(R"({"projectId":"other"})").value())}),
             token);
  // Records are stored one after another and earlier ones are not rolled back, so a 403 does not
  // mean that the batch left no rows. Sending the first two again would refresh them.
  EXPECT_EQ(third.status, 403) << third.body;
  EXPECT_TRUE(trace_of("gw-1", "one"));
  EXPECT_TRUE(trace_of("gw-1", "two"));
  EXPECT_FALSE(trace_of("gw-1", "three"));

  // substr(7) cuts off "Bearer ", which is seven characters long. The same token behind a
  // lower-case scheme is a 401, so the scheme is matched with its case.
  const Answer lower = upload(batch(development_, {record("x")}), "bearer " + token.substr(7));
  EXPECT_EQ(lower.status, 401) << lower.body;
  EXPECT_FALSE(trace_of("gw-1", "x"));

  // A body with an unknown key is refused before the token is looked at.
  static constexpr sql::Statement last_used = sql::Statement::both(
      "SELECT COUNT(*) FROM agent_gateway_authorizations WHERE gateway_id = 'gw-1' AND last_used_at IS NOT NULL");
  // Reset because the uploads above have already used the token. If the count is still 0 after the
  // next request, that request never got as far as the token.
  exec(sql::Statement::both("UPDATE agent_gateway_authorizations SET last_used_at = NULL WHERE gateway_id = 'gw-1'"));
  Json extra = json::read_json(batch(development_, {record("y")})).value();
  extra["extra"] = 1;
  const Answer unknown_key = upload(json::write_json(extra), token);
  // An unknown key in the body gives 422, whereas a known key with a bad value gives 400 in the
  // cases above.
  EXPECT_EQ(unknown_key.status, 422) << unknown_key.body;
  EXPECT_EQ(value<std::int64_t>(last_used), 0);

  // Trace mode "off" refuses every batch, valid records too.
  exec(sql::Statement::both("UPDATE runtime_deployments SET trace_mode = 'off' WHERE id = $1"), development_);
  // The gateway is still assigned and the record is valid, so the 403 comes from the trace mode
  // alone.
  const Answer off = upload(batch(development_, {record("z")}), token);
  EXPECT_EQ(off.status, 403) << off.body;
  EXPECT_FALSE(trace_of("gw-1", "z"));
}

TEST_P(RuntimeTraceUpload, RowsCarryTheRecordAndTheSessionOfTheGateway) {
  std::string token;
  // Without a live session first.
  assign(development_, "gw-2");
  // This gateway has a token but never connects, so its trace must be stored without a session.
  const std::string offline_token = device_token("gw-2");
  const Answer offline =
      upload(batch(development_, {record("shared", json::read_json(R"({"agent":null})").value())}), offline_token);
  ASSERT_EQ(offline.status, 200) << offline.body;

  std::unique_ptr<wexo::testing::LiveGateway> live = connect("gw-1", development_, token);
  // "shared" was already uploaded by gw-2. Using the id again checks that the two gateways'
  // records do not overwrite each other.
  const Answer online = upload(batch(development_, {record("shared"), record("other")}), token);
  ASSERT_EQ(online.status, 200) << online.body;
  EXPECT_EQ(online.body, accepted({"shared", "other"}));

  const auto without_session = trace_of("gw-2", "shared");
  const auto with_session = trace_of("gw-1", "shared");
  // Fatal, because both rows are dereferenced from here on.
  ASSERT_TRUE(without_session && with_session);
  EXPECT_NE(without_session->id, with_session->id);
  EXPECT_FALSE(without_session->gateway_session_id);
  ASSERT_TRUE(with_session->gateway_session_id);
  static constexpr sql::Statement live_session = sql::Statement::both(
      "SELECT COUNT(*) FROM agent_gateway_sessions WHERE gateway_id = 'gw-1' AND status = 'connected' AND "
      "session_id = $1");
  // The stored session has to be gw-1's connected one, not just any value.
  EXPECT_EQ(value<std::int64_t>(live_session, *with_session->gateway_session_id), 1);

  const std::string deployment_text = development_.to_string();
  EXPECT_EQ(without_session->operation, "runtime.invoke");
  EXPECT_EQ(without_session->project_id, app_);
  EXPECT_EQ(without_session->provider_key, "p1");
  EXPECT_EQ(without_session->capability_kind, "chat");
  EXPECT_EQ(without_session->status, "completed");
  EXPECT_EQ(without_session->latency_ms, 25);
  EXPECT_EQ(to_unix_ms(without_session->created_at), static_cast<std::int64_t>(kCreatedAtMs));
  // An uploaded record did not pass through an endpoint, so these columns stay empty rather than
  // taking default values.
  EXPECT_FALSE(without_session->endpoint_id);
  EXPECT_FALSE(without_session->selection_key);
  EXPECT_FALSE(without_session->response);
  EXPECT_FALSE(without_session->error);
  // The request column is built from the record: the missing agent is written as null, the members
  // are sorted, and traceId keeps the gateway's own id for the record.
  EXPECT_EQ(json::write_json(without_session->request),
            R"({"agent":null,"deploymentId":")" + deployment_text +
                R"(","endpoint":"chat","gatewayId":"gw-2","invocationId":"inv-shared","source":"embedded-runtime",)"
                R"("traceId":"shared"})");
  EXPECT_EQ(with_session->request["agent"], Json("helper"));

  const auto spans = spans_of(without_session->id);
  ASSERT_EQ(spans.size(), 1u);
  const server::db::TraceSpanRow& root = spans[0];
  // Two ids are derived from the same gateway and record. The label "request" gives the trace's
  // request_id, which is also the id of the root span, and the label "trace" gives the id of the
  // trace row. Changing either derivation would stop a resent record from finding its rows.
  EXPECT_EQ(root.id, without_session->request_id);
  EXPECT_EQ(root.id, server::telemetry::runtime_trace_id("request", "gw-2", "shared"));
  EXPECT_EQ(without_session->id, server::telemetry::runtime_trace_id("trace", "gw-2", "shared"));
  EXPECT_FALSE(root.parent_span_id);
  EXPECT_EQ(root.name, "runtime.invoke");
  EXPECT_EQ(root.kind, "embedded_runtime");
  EXPECT_EQ(root.observation_type, "generation");
  EXPECT_EQ(root.status, "completed");
  EXPECT_EQ(root.duration_ms, 25);
  EXPECT_EQ(root.provider_key, "p1");
  EXPECT_EQ(root.capability_kind, "chat");
  EXPECT_FALSE(root.model);
  EXPECT_EQ(json::write_json(root.attributes), R"({"deploymentId":")" + deployment_text + R"("})");
  ASSERT_TRUE(root.input_summary);
  // The root span's input is the same JSON as the trace's request, so the two have to change
  // together.
  EXPECT_EQ(json::write_json(*root.input_summary), json::write_json(without_session->request));
  EXPECT_FALSE(root.output_summary);

  // The gateway reports the output through its observation upload; the record sent again keeps it.
  const Answer observed =
      call("POST", "/v1/agent-gateway/runtime-trace-observations",
           R"({"requestId":")" + with_session->request_id.to_string() +
               R"(","events":[],"droppedEvents":0,"rootOutputSummary":{"value":"the answer","truncated":false}})",
           token);
  // The observation names the trace by its request_id, which is the root span's id, and that is
  // how the output reaches the span.
  ASSERT_EQ(observed.status, 200) << observed.body;
  const Answer resent =
      upload(batch(development_, {record("shared", json::read_json(R"({"status":"error"})").value())}), token);
  ASSERT_EQ(resent.status, 200) << resent.body;
  const auto kept = spans_of(with_session->id);
  ASSERT_EQ(kept.size(), 1u);
  // The new status proves that the second upload did write to this span, so the output checked
  // below survived an update and was not merely left untouched.
  EXPECT_EQ(kept[0].status, "error");
  ASSERT_TRUE(kept[0].output_summary);
  // Only the "value" member of the reported summary is kept, written as a JSON string, hence the
  // inner quotes.
  EXPECT_EQ(json::write_json(*kept[0].output_summary), R"("the answer")");

  // The App's trace list shows them with the gateway named in the request.
  const Answer listed = call("GET", "/v1/apps/demo/traces");
  ASSERT_EQ(listed.status, 200) << listed.body;
  // Counts the listed traces for each gateway. gw-1 has "shared" and "other" and gw-2 has its own
  // "shared"; the resent record adds none, so the totals are 2 and 1.
  std::map<std::string, int> gateways;
  for (const Json& trace : listed.json["traces"]) {
    EXPECT_EQ(trace["operation"], Json("runtime.invoke")) << listed.body;
    gateways[trace["gatewayId"].get<std::string>()] += 1;
  }
  EXPECT_EQ(gateways, (std::map<std::string, int>{{"gw-1", 2}, {"gw-2", 1}})) << listed.body;
}

// Runs each test once per database. The statements written in the tests use Statement::both, so
// their SQL has to be valid in both dialects.
INSTANTIATE_TEST_SUITE_P(BothDialects, RuntimeTraceUpload,
                         ::testing::Values(sql::Dialect::sqlite, sql::Dialect::postgres),
                         wexo::testing::program_dialect_name);

}  // namespace runtime_trace_upload_test
}  // namespace wexo::cli
