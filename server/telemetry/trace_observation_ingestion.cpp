/*
 * Turns an upload of events, summaries and a drop count into a list of database writes and runs
 * them together. An upload is first prepared, which rewrites its provider keys and validates it,
 * then planned against the root span of its request, then written in one call. Planning touches no
 * database, so a caller can add the writes to a list of its own. Documents that depend on the
 * upload alone can be made beforehand and passed to the planning, which then uses those texts;
 * both ways have to yield the same stored content.
 */
#include "server/telemetry/trace_observation_ingestion.hpp"

#include <string>
#include <utility>
#include <vector>

#include "gateway/telemetry/telemetry_validation.hpp"
#include "gateway/telemetry/trace_io_summary.hpp"
#include "server/db/gateway_names.hpp"
#include "server/db/trace_rows.hpp"
#include "server/telemetry/trace_redaction.hpp"
#include "server/telemetry/trace_telemetry_ingestion.hpp"

namespace wexo::server::telemetry {

namespace {

namespace wire = ::wexo::telemetry;

constexpr std::string_view kGapMask = "xjvbgfdbzua-sdl!";
// The gap id indexes the mask once for each of a UUID's 16 bytes, so a shorter mask would be read
// past its end.
static_assert(kGapMask.size() == 16);

// The _wexoTraceIo members of the present summaries of an upload that passed its validation: a
// summary's own `truncated` is then trace_summary_is_truncated's answer without a walk of its value,
// as the check refuses one that shows truncation without saying so, and one bounded here says so
// whenever its value shows it.
Json trace_io_flags(const TraceObservationUpload& upload) {
  // An absent summary adds no members at all, rather than false ones. An upload with just an
  // untruncated input gives {"inputCanonical":true,"inputTruncated":false}.
  Json flags = Json::object();
  if (upload.root_input_summary) {
    flags["inputCanonical"] = true;
    flags["inputTruncated"] = upload.root_input_summary->truncated;
  }
  if (upload.root_output_summary) {
    flags["outputCanonical"] = true;
    flags["outputTruncated"] = upload.root_output_summary->truncated;
  }
  return flags;
}

// json::write_json(trace_io_flags(upload)), written straight: the members in the order of the
// value's map (inputCanonical, inputTruncated, outputCanonical, outputTruncated).
std::string trace_io_flags_text(const TraceObservationUpload& upload) {
  // Any member added to trace_io_flags has to be added here too, at its sorted place, or the two
  // planning paths would store different flags.
  std::string out = "{";
  if (upload.root_input_summary) {
    out += R"("inputCanonical":true,"inputTruncated":)";
    out += upload.root_input_summary->truncated ? "true" : "false";
  }
  if (upload.root_output_summary) {
    // The comma belongs only between the two pairs; an output summary alone follows the brace
    // directly.
    if (upload.root_input_summary) out += ',';
    out += R"("outputCanonical":true,"outputTruncated":)";
    out += upload.root_output_summary->truncated ? "true" : "false";
  }
  out += '}';
  return out;
}

// Keeps "no summary" (nullopt) distinct from a summary whose value is JSON null.
std::optional<Json> summary_value(const std::optional<wire::TraceIoSummary>& summary) {
  if (!summary) return std::nullopt;
  return summary->value;
}

// The gap's id depends on the request id alone, so a later upload for the same request addresses
// the same observation instead of adding another. Provider, capability and model are copied from
// the root as passed in.
db::TraceObservation telemetry_gap(const db::TraceRootSpanRow& root, const Uuid& request_id,
                                   std::uint32_t dropped_events) {
  db::TraceObservation gap;
  gap.id = telemetry_gap_observation_id(request_id);
  gap.trace_id = root.trace_id;
  gap.parent_span_id = root.parent_span_id;
  gap.name = kTelemetryGapName;
  gap.kind = "telemetry_gap";
  gap.observation_type = "event";
  gap.status = "failed";
  gap.provider_key = root.provider_key;
  gap.capability_kind = root.capability_kind;
  gap.model = root.model;
  gap.duration_ms = 0;
  gap.attributes["droppedEvents"] = std::uint64_t{dropped_events};
  gap.attributes["source"] = "agentGateway";
  gap.error = std::string(kTelemetryGapError);
  return gap;
}

}  // namespace

Uuid telemetry_gap_observation_id(const Uuid& request_id) {
  Uuid::Octets bytes = request_id.bytes();
  // No mask byte is zero, so the result differs from the request id in every byte. Live telemetry
  // uses the request id itself as the root span's id, and the gap must not share it.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] ^= static_cast<std::uint8_t>(kGapMask[i]);
  return Uuid(bytes);
}

namespace {

// The upload with each "invocationStarted" provider key replaced by scope(key), then validated.
template <class Scope>
Result<void, ApiError> validate_with_keys(TraceObservationUpload& upload, Scope scope) {
  // The keys are replaced before validation so that the rules see the form that will be stored.
  // This changes the upload in place, and the new keys remain even when validation then refuses
  // it; scoping an upload twice would scope its keys twice.
  for (wire::TraceTelemetry& event : upload.events) {
    if (auto* started = std::get_if<wire::TraceInvocationStarted>(&event)) {
      started->provider_key = scope(started->provider_key);
    }
  }
  auto valid = wire::validate_trace_telemetry_upload(upload.events, upload.dropped_events, upload.root_input_summary,
                                                     upload.root_output_summary);
  if (!valid) return unexpected(ApiError::invalid(std::move(valid).error()));
  return {};
}

}  // namespace

Result<void, ApiError> prepare_trace_observations(std::string_view gateway_id, TraceObservationUpload& upload) {
  return validate_with_keys(upload, [&](const std::string& key) { return db::scoped_provider_key(gateway_id, key); });
}

Result<void, ApiError> check_trace_observations(TraceObservationUpload& upload) {
  return validate_with_keys(upload, [](const std::string& key) { return db::scoped_provider_key_form(key); });
}

Result<void, ApiError> plan_trace_observations(const Uuid& request_id, const TraceObservationUpload& upload,
                                               const db::TraceRootSpanRow& root,
                                               std::vector<db::TraceTelemetryWrite>& writes,
                                               const StoredUploadDocuments* stored) {
  std::optional<db::TraceRootSpanRow> found(root);  // as the events before change it
  // The stored attributes are matched to events by position, so they must have been made from this
  // same upload.
  for (std::size_t i = 0; i < upload.events.size(); ++i) {
    // Two things can be missing: the whole set of stored documents, or the entry of one event. In
    // both cases the event is planned with a null pointer.
    const std::optional<std::string>* attributes = stored ? &stored->attributes[i] : nullptr;
    WEXO_CHECK(
        plan_trace_telemetry(found, upload.events[i], writes, attributes && *attributes ? &**attributes : nullptr));
  }
  // Reached only when every event was planned; a failing event returns above, and then neither
  // summaries nor gap are added.
  if (stored && stored->summaries) {
    writes.push_back({db::RootTraceSummariesChange{.stored = stored->summaries}});
  } else if (upload.root_input_summary || upload.root_output_summary) {
    // The flags come from the summaries as reported; the stored values are redacted on the way in.
    writes.push_back({db::RootTraceSummariesChange{summary_value(upload.root_input_summary),
                                                   summary_value(upload.root_output_summary), trace_io_flags(upload)}});
  }
  // Comes last and reads found rather than root, so the gap carries whatever the events changed in
  // the root's details.
  if (upload.dropped_events > 0) writes.push_back({telemetry_gap(*found, request_id, upload.dropped_events)});
  return {};
}

StoredUploadDocuments stored_upload_documents(const TraceObservationUpload& upload) {
  StoredUploadDocuments stored;
  stored.attributes.reserve(upload.events.size());
  // Each event gets an entry, even an empty one, which keeps the positions equal to those in
  // upload.events. For three events of which the second has no observation, the list still has
  // three entries.
  for (const wire::TraceTelemetry& event : upload.events)
    stored.attributes.push_back(stored_observation_attributes(event));
  // Left unset without any summary, so that planning adds no summaries write.
  if (upload.root_input_summary || upload.root_output_summary) {
    db::StoredTraceSummaries& summaries = stored.summaries.emplace();
    if (upload.root_input_summary) summaries.input_summary = stored_json_text(upload.root_input_summary->value);
    if (upload.root_output_summary) summaries.output_summary = stored_json_text(upload.root_output_summary->value);
    summaries.io_flags = trace_io_flags_text(upload);
  }
  return stored;
}

asio::awaitable<Result<void, ApiError>> store_trace_observations(const db::Database& database, const Uuid& request_id,
                                                                 const TraceObservationUpload& upload,
                                                                 const db::TraceRootSpanRow& root,
                                                                 std::vector<db::TraceTelemetryWrite> writes) {
  // The writes of every event, then one transaction for them all.
  Result<void, ApiError> planned = plan_trace_observations(request_id, upload, root, writes);
  // A planning error is held back until the writes gathered so far are stored. If the second of
  // three events fails, the first one's writes still go in and the second's error is returned
  // after them; an error of the write itself is returned instead of the planning error.
  auto writing = database.write_trace_telemetry(root, writes);
  WEXO_CO_CHECK(co_await std::move(writing));
  co_return planned;
}

asio::awaitable<Result<void, ApiError>> ingest_trace_observations(const db::Database& database,
                                                                  std::string_view gateway_id, const Uuid& request_id,
                                                                  TraceObservationUpload upload) {
  // Validation precedes the lookup, so an invalid upload is refused even when the request has no
  // trace.
  WEXO_CO_CHECK(prepare_trace_observations(gateway_id, upload));
  // One lookup of the root span.
  WEXO_CO_TRY(std::optional<db::TraceRootSpanRow> root, co_await database.find_trace_root_span(request_id));
  if (!root) co_return Result<void, ApiError>();
  // The upload and root span are passed by reference and live in this coroutine's frame, which
  // lasts until the awaited call is done.
  auto storing = store_trace_observations(database, request_id, upload, *root, {});
  co_return co_await std::move(storing);
}

}  // namespace wexo::server::telemetry
