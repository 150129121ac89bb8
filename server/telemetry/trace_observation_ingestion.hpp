#pragma once
// The trace observations an Agent Gateway reports for one request, by either road (the observation
// upload route, the live telemetry of its runtimes): events, the count of events it dropped, and its
// own summaries of the invocation's input and output.
//
//   auto ingesting = ingest_trace_observations(state.database, gateway_id, request_id, std::move(upload));
//   WEXO_CO_CHECK(co_await std::move(ingesting));

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "common/async/awaitable.hpp"
#include "common/result.hpp"
#include "common/uuid.hpp"
#include "gateway/telemetry/telemetry_records.hpp"
#include "server/db/database.hpp"
#include "server/db/trace_rows.hpp"
#include "server/error/api_error.hpp"

namespace wexo::server::telemetry {

struct TraceObservationUpload {
  std::vector<::wexo::telemetry::TraceTelemetry> events;
  std::uint32_t dropped_events = 0;
  std::optional<::wexo::telemetry::TraceIoSummary> root_input_summary;
  std::optional<::wexo::telemetry::TraceIoSummary> root_output_summary;
};

inline constexpr std::string_view kTelemetryGapName = "Telemetry dropped";
inline constexpr std::string_view kTelemetryGapError = "Agent Gateway omitted bounded telemetry observations";

// The id of a request's telemetry gap observation: the request id's bytes, each combined by
// exclusive or with the byte of "xjvbgfdbzua-sdl!" at its position. Its own inverse.
Uuid telemetry_gap_observation_id(const Uuid& request_id);

// In order: the provider keys of "invocationStarted" events scoped to the gateway; the whole upload
// validated (Invalid with the rule's text, nothing written); one lookup of the root span, then in one
// transaction (Database::write_trace_telemetry): every event ingested, stopping at the first failure
// (earlier events stay, except that on PostgreSQL a failed statement keeps none); the present
// summaries stored on the root span and marked canonical in attributes._wexoTraceIo (with their
// truncation); with dropped events, the gap observation ("Telemetry dropped", its count the latest
// upload's) under the root span. A request without trace writes nothing and succeeds.
asio::awaitable<Result<void, ApiError>> ingest_trace_observations(const db::Database& database,
                                                                  std::string_view gateway_id, const Uuid& request_id,
                                                                  TraceObservationUpload upload);

// The two halves of ingest_trace_observations, for a caller that found the root span itself: the
// provider keys scoped and the upload validated; then the writes of the events, summaries and gap
// on the trace of `root`, after `writes` (which go first, in the same transaction).
Result<void, ApiError> prepare_trace_observations(std::string_view gateway_id, TraceObservationUpload& upload);
// prepare_trace_observations' answer for the upload as received, for every gateway at once: its
// checks look at a scoped provider key's length and characters only, which are those of the key's
// form under any gateway (db::scoped_provider_key_form). The keys are left in that form.
Result<void, ApiError> check_trace_observations(TraceObservationUpload& upload);
// The writes of the second half, for an upload that passed prepare_trace_observations, appended to
// `writes` without running them: on the first event that fails, its error, with the writes of the
// events before it appended.
// With `stored` (stored_upload_documents of the upload), the writes take those texts instead of
// making and redacting the documents again.
struct StoredUploadDocuments;
Result<void, ApiError> plan_trace_observations(const Uuid& request_id, const TraceObservationUpload& upload,
                                               const db::TraceRootSpanRow& root,
                                               std::vector<db::TraceTelemetryWrite>& writes,
                                               const StoredUploadDocuments* stored = nullptr);
// The documents of an upload's writes that depend on the upload alone, as stored: each event's
// observation attributes (none for an event without observation) and the root summaries with their
// flags (none without summary).
struct StoredUploadDocuments {
  std::vector<std::optional<std::string>> attributes;  // by event
  std::optional<db::StoredTraceSummaries> summaries;
};
StoredUploadDocuments stored_upload_documents(const TraceObservationUpload& upload);
asio::awaitable<Result<void, ApiError>> store_trace_observations(const db::Database& database, const Uuid& request_id,
                                                                 const TraceObservationUpload& upload,
                                                                 const db::TraceRootSpanRow& root,
                                                                 std::vector<db::TraceTelemetryWrite> writes);

}  // namespace wexo::server::telemetry
