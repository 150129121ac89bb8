// The Database methods of one area, Trace observations and gateway telemetry: defined in
// trace_observation_writes.cpp (all in server/db/). Part of the class body: server/db/database.hpp
// includes it between the braces of class Database, and nothing else may.
#ifndef WEXO_DATABASE_CLASS_BODY
#error "included by server/db/database.hpp only, inside class Database"
#endif

// "Root span" is the trace's first parentless span by created_at, then id. The trace of the
// request and its root span (provider fields falling back to the trace's); none when no trace has
// the request id.
Awaitable<Result<std::optional<TraceRootSpanRow>, ApiError>> find_trace_root_span(const Uuid& request_id) const;
// Writes the observation, or, when its id is stored, overwrites status, provider fields, model,
// duration, attributes, error and completed_at, in one statement; attributes and error are
// redacted. Invalid kObservationIdConflict, the row unchanged, when the stored row has another
// trace, parent, name, kind or observation type.
Awaitable<Result<void, ApiError>> insert_trace_observation(const TraceObservation& observation) const;
// In one transaction: the provider key and capability kind of the request's trace, then of its
// root span, whose model is replaced only by a given one. No trace: nothing changes.
Awaitable<Result<void, ApiError>> update_trace_provider(const Uuid& request_id, const std::string& provider_key,
                                                        const std::string& capability_kind,
                                                        const std::optional<std::string>& model) const;
// On the request's root span: completion_start_ms and the usage keys "inputTokens" and
// "outputTokens", each only when given. Without counts SQLite leaves a NULL usage NULL and
// PostgreSQL makes it {}.
Awaitable<Result<void, ApiError>> update_root_span_usage(const Uuid& request_id,
                                                         const std::optional<std::int64_t>& completion_start_ms,
                                                         const std::optional<std::int64_t>& input_tokens,
                                                         const std::optional<std::int64_t>& output_tokens) const;
// On the request's root span: the given summaries (redacted) replace the stored ones, and
// `io_flags` (an object) is merged into attributes._wexoTraceIo, other members kept. No root
// span: nothing changes.
Awaitable<Result<void, ApiError>> update_root_trace_summaries(const Uuid& request_id,
                                                              const std::optional<Json>& input_summary,
                                                              const std::optional<Json>& output_summary,
                                                              const Json& io_flags) const;
// The writes of one upload of gateway telemetry on the trace and root span `root` names (as
// find_trace_root_span found them; a root without span id leaves the root span's writes without
// effect), in order, in one transaction (on SQLite one batch of the writer), stopping at the first
// observation whose id conflicts (Invalid kObservationIdConflict, the writes before it kept). A
// failed statement is Database: on SQLite the writes before it are kept, on PostgreSQL none is.
// The writes leave the pool's write count as it was (no cached read depends on their rows).
Awaitable<Result<void, ApiError>> write_trace_telemetry(const TraceRootSpanRow& root,
                                                        const std::vector<TraceTelemetryWrite>& writes) const;
// The writes of an observation upload with device token digest `digest` for request
// `request_id`, decided from what one read finds: the token's gateway (as touch_gateway_credential
// checks it, nothing written), the gateway that served the request's trace and the trace's root
// span (as find_trace_root_span); no target when no active authorization holds the token. `plan`
// gets the target and gives the writes, on its root span, as write_trace_telemetry takes them (none:
// nothing is written). The read, the plan and the writes are one step: on SQLite one batch of the
// writer (the read on its connection, in the writes' transaction, `plan` on its thread, again for
// each attempt and possibly after the caller has gone, so it owns what it uses); on PostgreSQL one
// transaction. The writes end as write_trace_telemetry's; a failed read is Database, nothing
// written.
Awaitable<Result<void, ApiError>> write_trace_observation_upload(const crypto::Sha256Digest& digest,
                                                                 const Uuid& request_id,
                                                                 TraceObservationPlan plan) const;
// The gateway id of the session that served the request's trace; none without trace, without
// recorded session or when the session row is gone.
Awaitable<Result<std::optional<std::string>, ApiError>> get_trace_serving_gateway(const Uuid& request_id) const;
