#pragma once
// Endpoint traces with root spans on both dialects, for the tests of observation writes and
// gateway telemetry ingestion.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/time/timestamp.hpp"
#include "server/db/trace_rows.hpp"
#include "tests/server/db/migrated_database.hpp"
#include "tests/support/span_update_refusal.hpp"

namespace wexo::server::db::testing {

class TraceObservationTest : public MigratedDatabaseTest {
 protected:
  void SetUp() override {
    MigratedDatabaseTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    app_ = add_app("app-one");
  }

  // The trace of `request` (provider key "trace-provider", capability "chat") and, unless told
  // otherwise, its root span: id = request id, model "root-model", no provider fields of its own.
  Uuid traced_request(const Uuid& request, bool with_root = true) {
    NewEndpointTrace t;
    t.request_id = request;
    t.project_id = app_;
    t.operation = "chat.completions";
    t.provider_key = "trace-provider";
    t.capability_kind = "chat";
    t.request = Json::object();
    auto id = run(db().insert_endpoint_trace(t));
    EXPECT_TRUE(id.has_value()) << id.error().debug();
    if (!id) return Uuid();
    if (with_root) {
      NewTraceSpan root;
      root.id = request;
      root.trace_id = *id;
      root.name = "agent.invoke";
      root.kind = "provider";
      root.observation_type = "generation";
      root.model = "root-model";
      auto made = run(db().insert_trace_span(root));
      EXPECT_TRUE(made.has_value()) << made.error().debug();
    }
    return *id;
  }

  // A parentless span written with a chosen creation time.
  void parentless_span_at(const Uuid& trace_id, const Uuid& id, Timestamp created_at) {
    static constexpr sql::Statement q = sql::Statement::both(
        "INSERT INTO trace_spans (id, trace_id, name, kind, status, created_at) "
        "VALUES ($1, $2, 'agent.invoke', 'provider', 'pending', $3)");
    exec(q, id, trace_id, created_at);
  }

  std::vector<TraceSpanRow> spans(const Uuid& trace_id) {
    auto rows = run(db().list_trace_spans(trace_id));
    EXPECT_TRUE(rows.has_value()) << rows.error().debug();
    return rows ? *rows : std::vector<TraceSpanRow>{};
  }
  std::optional<TraceSpanRow> span(const Uuid& trace_id, const Uuid& id) {
    for (TraceSpanRow& row : spans(trace_id)) {
      if (row.id == id) return std::move(row);
    }
    return std::nullopt;
  }
  // From here on every update of a span fails ("span updates refused").
  void refuse_span_updates() {
    for (const sql::Statement& statement : wexo::testing::span_update_refusal(dialect())) exec(statement);
  }
  // The trace's provider key and capability kind, "|"-joined ("-" for NULL).
  std::string trace_provider(const Uuid& trace_id) {
    static constexpr sql::Statement q = sql::Statement::both(
        "SELECT COALESCE(provider_key, '-') || '|' || COALESCE(capability_kind, '-') FROM endpoint_traces "
        "WHERE id = $1");
    return value<std::string>(q, trace_id);
  }

  Uuid app_;
};

}  // namespace wexo::server::db::testing
