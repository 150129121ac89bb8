#pragma once
// Applies one trace telemetry event of an Agent Gateway to the endpoint trace of a request:
//
//   "invocationStarted"  the provider key, capability kind (and model) of the trace and its root span
//   "providerStage"      one "provider_stage" span under the root span; a completed or failed stage
//                        also updates the root span's usage counts, and "firstToken" its completion
//                        start
//   "delivery"           one "delivery" span ("Deliver") under the root span
//
// Spans are written under the event's observation id, so a later event of the same stage updates
// its span. A request id without trace is no error: nothing is written.

#include <optional>
#include <vector>

#include "common/async/awaitable.hpp"
#include "common/result.hpp"
#include "common/uuid.hpp"
#include "gateway/telemetry/telemetry_records.hpp"
#include "server/db/database.hpp"
#include "server/db/trace_rows.hpp"
#include "server/error/api_error.hpp"

namespace wexo::server::telemetry {

// Invalid for an offset, duration or count outside the limits (nothing written then) and for an
// observation id taken by another span; Database for a failed statement. A completed stage's usage
// update stays when its span's id conflicts.
asio::awaitable<Result<void, ApiError>> ingest_trace_telemetry(const db::Database& database, const Uuid& request_id,
                                                               ::wexo::telemetry::TraceTelemetry event);

// The writes of one event (Database::write_trace_telemetry) on the trace whose root span is `root`,
// appended to `writes`: none when the request has no trace (`root` empty). An "invocationStarted"
// event changes `root` as its writes change the stored root, so the events after it see the root
// as they would after those writes. Invalid for a value outside the limits, nothing appended then.
// With `stored_attributes` (stored_observation_attributes of the event), the event's observation
// takes that text instead of making its attributes again. An observation whose id was last written
// in `writes` by an observation of the same span (a stage started, then completed) takes that
// write's place instead of being appended: the rows end as the two writes would leave them.
Result<void, ApiError> plan_trace_telemetry(std::optional<db::TraceRootSpanRow>& root,
                                            const ::wexo::telemetry::TraceTelemetry& event,
                                            std::vector<db::TraceTelemetryWrite>& writes,
                                            const std::string* stored_attributes = nullptr);
// The attributes of the observation the event writes, as stored (stored_json_text), which depend on
// the event alone; none for an "invocationStarted" event, which writes no observation.
std::optional<std::string> stored_observation_attributes(const ::wexo::telemetry::TraceTelemetry& event);

}  // namespace wexo::server::telemetry
