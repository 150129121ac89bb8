// The Database methods of one area, Traces: defined in trace_writes.cpp, trace_queries.cpp (all in
// server/db/). Part of the class body: server/db/database.hpp includes it between the braces of
// class Database, and nothing else may.
#ifndef WEXO_DATABASE_CLASS_BODY
#error "included by server/db/database.hpp only, inside class Database"
#endif

// Writes redact every JSON document (telemetry::redact_json_value) and error text
// (telemetry::redact_trace_error) before storing it.
// Opens the trace of one request as "pending" and returns its new id. Conflict "resource already
// exists" for a request id already traced; Invalid for ids that name no row.
Awaitable<Result<Uuid, ApiError>> insert_endpoint_trace(const NewEndpointTrace& trace) const;
// Adds one "pending" span and returns its id. Every failure is Database.
Awaitable<Result<Uuid, ApiError>> insert_trace_span(const NewTraceSpan& span) const;
// Stores the trace of a gateway runtime's invocation as given (server/db/runtime_trace_writes.cpp)
// unless its request id is traced already; how many rows were inserted (1 or 0).
Awaitable<Result<std::int64_t, ApiError>> insert_runtime_endpoint_trace(const NewRuntimeEndpointTrace& trace) const;
// Stores the request's outcome; a request id without a trace changes nothing.
Awaitable<Result<void, ApiError>> complete_endpoint_trace(const Uuid& request_id, const std::string& status,
                                                          std::int64_t latency_ms, const std::optional<Json>& response,
                                                          const std::optional<std::string>& error) const;
// Stores a span's outcome; an output summary marked canonical (attributes._wexoTraceIo
// .outputCanonical true) is kept.
Awaitable<Result<void, ApiError>> complete_trace_span(const Uuid& span_id, const std::string& status,
                                                      std::int64_t duration_ms,
                                                      const std::optional<Json>& output_summary,
                                                      const std::optional<std::string>& error) const;
// Sets the span's completion start and usage, each only when given (an absent one keeps what is
// stored); the usage is stored as given, not redacted. An unknown span changes nothing.
Awaitable<Result<void, ApiError>> update_span_completion(const Uuid& span_id,
                                                         const std::optional<std::int64_t>& completion_start_ms,
                                                         const std::optional<Json>& usage) const;
// insert_endpoint_trace, then insert_trace_span (its trace_id set to the new trace's id), in one
// trip: the new trace's id, or the first failure, each mapped as its own method maps it (a trace
// whose span failed stays, as it would after the two calls).
Awaitable<Result<Uuid, ApiError>> open_endpoint_trace(const NewEndpointTrace& trace, const NewTraceSpan& span) const;
// The writes of open_endpoint_trace with their values bound (documents redacted and written, the new
// id chosen, on SQLite the time): made at once, so that the trace and span need not outlive the call.
struct BoundTraceOpening {
  Uuid id;
  sql::Params trace;  // the trace row's values
  sql::Params span;   // its span's
};
BoundTraceOpening bind_trace_opening(const NewEndpointTrace& trace, const NewTraceSpan& span) const;
// open_endpoint_trace of values bound before.
Awaitable<Result<Uuid, ApiError>> open_endpoint_trace(BoundTraceOpening opening) const;
// update_span_completion, complete_trace_span and complete_endpoint_trace of one invocation in one
// trip, each with the outcome it would have alone.
Awaitable<EndpointTraceWrites> finish_endpoint_trace(const EndpointTraceOutcome& outcome) const;
// At start-up: every "pending" endpoint trace of no running Server process (server/db/server_instance.hpp),
// and every "pending" span of those traces, becomes "failed" with kServerStoppedTraceError (trace_rows.hpp)
// and a completion time; spans first, so a stop between the two statements leaves nothing that the next
// start would not finish. The calls of running processes, this one's among them, are left alone.
Awaitable<Result<void, ApiError>> fail_unfinished_traces() const;
// The trace of a call that was answered but whose completion the store did not take before the
// Server stopped: its "pending" spans and the trace itself become "failed" with
// kAnsweredUnstoredTraceError and a completion time, spans first. A trace that start-up already
// failed with kServerStoppedTraceError takes the new text too; any other finished trace is left as
// it is. Returns the trace's id, or none when no trace was changed.
Awaitable<Result<std::optional<Uuid>, ApiError>> mark_answered_unstored_trace(const Uuid& request_id) const;
// The id of the trace of `request_id`; none when there is none.
Awaitable<Result<std::optional<Uuid>, ApiError>> trace_id_of_request(const Uuid& request_id) const;
// Traces matching the filter, newest first (ties: larger id first), at most filter.limit.
Awaitable<Result<std::vector<EndpointTraceListRow>, ApiError>> list_endpoint_traces(
    const EndpointTraceFilter& filter) const;
// The trace's spans, oldest first; its scores, oldest first then by id.
Awaitable<Result<std::vector<TraceSpanRow>, ApiError>> list_trace_spans(const Uuid& trace_id) const;
Awaitable<Result<std::vector<TraceScoreRow>, ApiError>> list_trace_scores(const Uuid& trace_id) const;
// The App and profile of an endpoint trace; NotFound for an unknown id.
Awaitable<Result<TraceOwner, ApiError>> get_trace_owner(const Uuid& trace_id) const;
// The trace of `request_id` when it is the App's; none otherwise.
Awaitable<Result<std::optional<FeedbackTraceRow>, ApiError>> get_feedback_trace(const Uuid& project_id,
                                                                                const Uuid& request_id) const;
// Stores the trace's score of (name, source): a new row with a new id, or, when one exists, its
// span, data type and value replaced and created_at set to now (the id stays). The value is
// redacted. Returns the stored row.
Awaitable<Result<TraceScoreRow, ApiError>> upsert_trace_score(const Uuid& trace_id, const std::optional<Uuid>& span_id,
                                                              const std::string& name, const std::string& data_type,
                                                              const std::string& source, const Json& value) const;
