// The Server processes of one database told apart: each start registers its process, and the
// reconciliation at start reaches only the running calls and gateway sessions of processes gone
// (on PostgreSQL, those whose advisory lock is free; on SQLite, every process but the one starting),
// on both dialects.
#include "server/db/server_instance.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "server/db/gateway_rows.hpp"
#include "server/db/trace_rows.hpp"
#include "tests/server/db/database_fixture.hpp"

namespace wexo::server::db {
namespace server_instance_test {

class ServerInstances : public wexo::testing::DatabaseFixture {
 protected:
  void SetUp() override {
    DatabaseFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    app_ = add_project("demo").id;
  }
  // A handle on the same pool writing for a newly registered process, as a Server's start makes it.
  // The process's place (on PostgreSQL its lock connection) goes with the last copy of the handle.
  Database registered() {
    auto instance = run(ServerInstance::register_instance(db(), url()));
    EXPECT_TRUE(instance) << instance.error().debug();
    Database database = db();
    if (instance) database.hold_server_instance(std::move(instance).value());
    return database;
  }
  // The row of a process that ended without a word (killed): no lock is held on it.
  Uuid gone_process() {
    const Uuid id = Uuid::new_v4();
    exec(sql::Statement::both("INSERT INTO server_instances (id) VALUES ($1)"), id);
    return id;
  }

  // A running call written through `database`; its request id.
  Uuid running_call(const Database& database) {
    NewEndpointTrace trace;
    trace.request_id = Uuid::new_v4();
    trace.project_id = app_;
    trace.operation = "chat.completions";
    trace.request = Json::object();
    auto id = run(database.insert_endpoint_trace(trace));
    EXPECT_TRUE(id) << id.error().debug();
    NewTraceSpan span{.id = trace.request_id,
                      .trace_id = *id,
                      .name = "agent.invoke",
                      .kind = "provider",
                      .observation_type = "generation"};
    EXPECT_TRUE(run(database.insert_trace_span(span)));
    return trace.request_id;
  }
  // A connected gateway session registered through `database`; its gateway id.
  std::string connected_session(const Database& database) {
    std::string gateway = "gw-" + Uuid::new_v4().to_simple_string();
    auto registered = run(database.register_gateway_session(gateway, std::nullopt, Json::array(), Json::object()));
    EXPECT_TRUE(registered) << registered.error().debug();
    return gateway;
  }
  void name_process(const Uuid& process) {
    exec(sql::Statement::both("UPDATE endpoint_traces SET server_instance_id = $1 WHERE server_instance_id IS NULL"),
         process);
    exec(sql::Statement::both(
             "UPDATE agent_gateway_sessions SET server_instance_id = $1 WHERE server_instance_id IS NULL"),
         process);
  }

  std::string call_status(const Uuid& request_id) {
    return value<std::string>(sql::Statement::both("SELECT status FROM endpoint_traces WHERE request_id = $1"),
                              request_id);
  }
  std::string span_status(const Uuid& request_id) {
    return value<std::string>(sql::Statement::both("SELECT status FROM trace_spans WHERE id = $1"), request_id);
  }
  std::string session_status(const std::string& gateway) {
    return value<std::string>(sql::Statement::both("SELECT status FROM agent_gateway_sessions WHERE gateway_id = $1"),
                              gateway);
  }
  bool process_row(const Uuid& id) {
    return value<std::int64_t>(sql::Statement::both("SELECT COUNT(*) FROM server_instances WHERE id = $1"), id) == 1;
  }

  Uuid app_;
};

TEST_P(ServerInstances, AStartReconcilesOnlyTheCallsAndSessionsOfProcessesGone) {
  const bool postgres = dialect() == sql::Dialect::postgres;
  // Written before processes were told apart: no process named.
  const Uuid old_call = running_call(db());
  const std::string old_session = connected_session(db());
  // A process gone (killed), its rows left running and connected.
  const Uuid gone = gone_process();
  const Uuid gone_call = running_call(db());
  const std::string gone_session = connected_session(db());
  name_process(gone);
  // A process that runs on (it holds its place), with its own running call and connected session.
  std::optional<Database> running = registered();
  const Uuid running_id = *running->server_instance_id();
  const Uuid running_call_id = running_call(*running);
  const std::string running_session = connected_session(*running);

  // Another process starts.
  const Database starting = registered();
  ASSERT_TRUE(starting.server_instance_id());
  EXPECT_EQ(run(starting.forget_stopped_server_instances()).value(), postgres ? 1 : 2);
  ASSERT_TRUE(run(starting.mark_gateway_sessions_disconnected()));
  ASSERT_TRUE(run(starting.fail_unfinished_traces()));

  for (const Uuid& call : {old_call, gone_call}) {
    EXPECT_EQ(call_status(call), "failed");
    EXPECT_EQ(span_status(call), "failed");
  }
  for (const std::string& session : {old_session, gone_session}) EXPECT_EQ(session_status(session), "disconnected");
  EXPECT_FALSE(process_row(gone));
  EXPECT_TRUE(process_row(*starting.server_instance_id()));
  // On PostgreSQL the running process is left alone; one process serves a SQLite file, so there
  // every other process is one gone.
  const std::string running_state = postgres ? "pending" : "failed";
  EXPECT_EQ(call_status(running_call_id), running_state);
  EXPECT_EQ(span_status(running_call_id), running_state);
  EXPECT_EQ(session_status(running_session), postgres ? "connected" : "disconnected");
  EXPECT_EQ(process_row(running_id), postgres);

  // The running process ends: its lock is free, and the next one to look reconciles its rows.
  running.reset();
  if (postgres) {
    std::int64_t found = 0;
    for (int attempt = 0; attempt < 200 && found == 0; ++attempt) {
      found = run(starting.reconcile_stopped_server_instances()).value();
      if (found == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(found, 1);
    EXPECT_EQ(call_status(running_call_id), "failed");
    EXPECT_EQ(session_status(running_session), "disconnected");
    EXPECT_FALSE(process_row(running_id));
  }
  // Nothing is left for a second look, and the starting process's own place stays.
  EXPECT_EQ(run(starting.reconcile_stopped_server_instances()).value(), 0);
  EXPECT_TRUE(process_row(*starting.server_instance_id()));
}

TEST_P(ServerInstances, TheCallsAndSessionsAProcessWritesNameIt) {
  const Database running = registered();
  const Uuid call = running_call(running);
  const std::string session = connected_session(running);
  EXPECT_EQ(
      value<Uuid>(sql::Statement::both("SELECT server_instance_id FROM endpoint_traces WHERE request_id = $1"), call),
      *running.server_instance_id());
  EXPECT_EQ(
      value<Uuid>(sql::Statement::both("SELECT server_instance_id FROM agent_gateway_sessions WHERE gateway_id = $1"),
                  session),
      *running.server_instance_id());
  // A resumed session names the process it is connected to now.
  const Database other = registered();
  const Uuid session_id =
      value<Uuid>(sql::Statement::both("SELECT session_id FROM agent_gateway_sessions WHERE gateway_id = $1"), session);
  auto resumed = run(other.register_gateway_session(session, session_id, Json::array(), Json::object()));
  ASSERT_TRUE(resumed) << resumed.error().debug();
  EXPECT_TRUE(resumed->resumed);
  EXPECT_EQ(
      value<Uuid>(sql::Statement::both("SELECT server_instance_id FROM agent_gateway_sessions WHERE gateway_id = $1"),
                  session),
      *other.server_instance_id());
}

WEXO_INSTANTIATE_DIALECTS(ServerInstances);

}  // namespace server_instance_test
}  // namespace wexo::server::db
