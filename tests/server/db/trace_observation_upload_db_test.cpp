// A gateway's trace observation upload as one write of the database (read, then the planned
// writes), on both dialects: the provider fields it leaves on the trace and its root span.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "server/db/database.hpp"
#include "server/db/trace_rows.hpp"
#include "tests/server/db/gateway_fixture.hpp"

namespace wexo::server::db {
namespace trace_observation_upload_db_test {

class TraceObservationUploadWrites : public wexo::testing::GatewayFixture {
 protected:
  // Gateway "gw-1" with an active credential (returned) and a connected session.
  IssuedGatewayCredential connected_gateway() {
    project_ = add_project("app-one").id;
    const IssuedGatewayCredential issued = credential();
    authorize("gw-1", "m-1", issued);
    static constexpr sql::Statement q = sql::Statement::both(
        "INSERT INTO agent_gateway_sessions (id, gateway_id, session_id, status) VALUES ($1, 'gw-1', $2, "
        "'connected')");
    exec(q, Uuid::new_v4(), session_);
    return issued;
  }
  // The trace of `request` (provider "trace-provider", capability "chat"), served by the gateway's
  // session, with its root span (id = request id); returns the trace's id.
  Uuid served_trace(const Uuid& request) {
    NewEndpointTrace t;
    t.request_id = request;
    t.project_id = project_;
    t.gateway_session_id = session_;
    t.operation = "chat.completions";
    t.provider_key = "trace-provider";
    t.capability_kind = "chat";
    t.request = Json::object();
    auto id = run(db().insert_endpoint_trace(t));
    EXPECT_TRUE(id.has_value()) << id.error().debug();
    if (!id) return Uuid();
    NewTraceSpan root;
    root.id = request;
    root.trace_id = *id;
    root.name = "agent.invoke";
    root.kind = "provider";
    root.observation_type = "generation";
    auto made = run(db().insert_trace_span(root));
    EXPECT_TRUE(made.has_value()) << made.error().debug();
    return *id;
  }
  // The provider key and capability kind of the trace and of its root span, "|"-joined ("-" for
  // NULL), the two " / "-joined.
  std::string providers(const Uuid& trace_id, const Uuid& root_id) {
    static constexpr sql::Statement q = sql::Statement::both(
        "SELECT COALESCE(trace.provider_key, '-') || '|' || COALESCE(trace.capability_kind, '-') || ' / ' || "
        "COALESCE(span.provider_key, '-') || '|' || COALESCE(span.capability_kind, '-') "
        "FROM endpoint_traces trace JOIN trace_spans span ON span.id = $2 WHERE trace.id = $1");
    return value<std::string>(q, trace_id, root_id);
  }

  Uuid project_;
  Uuid session_ = Uuid::new_v4();
};

// The provider changes of one upload, in order, each against what the trace's row holds by then:
// the one that names what the row holds already, one after another change, and one that names what
// the root span holds but the trace does not.
TEST_P(TraceObservationUploadWrites, ProviderChangesLeaveTheTraceAsEachInTurnWould) {
  struct Case {
    const char* name;
    std::optional<std::string> root_provider;  // the root span's own key (capability "tool") beforehand
    std::vector<TraceProviderChange> changes;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"the same again",
       std::nullopt,
       {{"trace-provider", "chat", std::nullopt}},
       "trace-provider|chat / trace-provider|chat"},
      {"another, then back",
       std::nullopt,
       {{"trace-provider", "chat", std::nullopt},
        {"gw-key", "tool", std::nullopt},
        {"trace-provider", "chat", std::nullopt}},
       "trace-provider|chat / trace-provider|chat"},
      {"another, twice",
       std::nullopt,
       {{"gw-key", "tool", std::nullopt}, {"gw-key", "tool", std::nullopt}},
       "gw-key|tool / gw-key|tool"},
      {"the root span's",
       std::string("span-key"),
       {{"span-key", "tool", std::nullopt}},
       "span-key|tool / span-key|tool"},
      {"the capability alone",
       std::nullopt,
       {{"trace-provider", "embedding", std::nullopt}},
       "trace-provider|embedding / trace-provider|embedding"},
  };
  const IssuedGatewayCredential issued = connected_gateway();
  for (const Case& c : cases) {
    const Uuid request = Uuid::new_v4();
    const Uuid trace_id = served_trace(request);
    if (c.root_provider) {
      static constexpr sql::Statement q =
          sql::Statement::both("UPDATE trace_spans SET provider_key = $2, capability_kind = 'tool' WHERE id = $1");
      exec(q, request, *c.root_provider);
    }
    bool planned = false;
    auto written = run(db().write_trace_observation_upload(digest(issued), request,
                                                           [&](const std::optional<TraceObservationTarget>& target) {
                                                             std::vector<TraceTelemetryWrite> writes;
                                                             if (!target || !target->root) return writes;
                                                             planned = true;
                                                             for (const TraceProviderChange& change : c.changes)
                                                               writes.push_back({change});
                                                             return writes;
                                                           }));
    ASSERT_TRUE(written.has_value()) << c.name << ": " << written.error().debug();
    EXPECT_TRUE(planned) << c.name;
    EXPECT_EQ(providers(trace_id, request), c.expected) << c.name;
  }
}

WEXO_INSTANTIATE_DIALECTS(TraceObservationUploadWrites);

}  // namespace trace_observation_upload_db_test
}  // namespace wexo::server::db
