#pragma once
// The live telemetry of the runtimes embedded in Agent Gateways: each runtime.telemetry batch a
// gateway sends on its session is filed as the endpoint trace of its invocation (one per gateway
// and trace id, operation "runtime.invoke"), with a root span, the batch's observations and, once
// the invocation ended, its outcome.

#include <string>

#include "common/async/awaitable.hpp"
#include "common/uuid.hpp"
#include "gateway/telemetry/telemetry_records.hpp"
#include "server/db/database.hpp"
#include "server/state/app_state.hpp"
#include "server/state/gateway_session_slots.hpp"

namespace wexo::server::telemetry {

// Stores one batch of the gateway's session `session_id`. Rejected (the session ends) for a
// deployment the gateway is not assigned to, a project other than the deployment's App slug, or a
// start or duration no timestamp holds; stored without broadcast when the deployment's trace mode
// is "off" (nothing written); Failed with the error's display text when a write or the batch's
// observations fail (what was written before stays). Otherwise stored, to be broadcast.
asio::awaitable<TelemetryIngestOutcome> persist_embedded_runtime_telemetry(
    const db::Database& database, const std::string& gateway_id, const ::wexo::telemetry::RuntimeTelemetryBatch& batch,
    const Uuid& session_id);

// The gateway sessions' telemetry slot: persist_embedded_runtime_telemetry on the state's database.
asio::awaitable<TelemetryIngestOutcome> ingest_runtime_telemetry(const AppState& state, const std::string& gateway_id,
                                                                 const Uuid& session_id,
                                                                 const ::wexo::telemetry::RuntimeTelemetryBatch& batch);

}  // namespace wexo::server::telemetry
