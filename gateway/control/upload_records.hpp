#pragma once
// Request bodies the Agent Gateway posts to the Server's control API and the acknowledgements it
// reads back. Written compactly, members in declared order, optional members left out when none
// (except the two summaries of an observation upload, written as null). Every record here refuses
// unknown members when read; each also reads from the array form.
//
//   POST runtime-traces              UploadRuntimeTraces              -> UploadedRuntimeTraces
//   POST runtime-trace-observations  UploadRuntimeTraceObservations   -> UploadedRuntimeTraceObservations
//   POST runtime-comparisons         (comparison record)              -> UploadedRuntimeComparison
//   POST runtime-releases/bootstrap  BootstrapGatewayRuntimeRelease   -> runtime::BootstrapRuntimeReleaseResponse
//   POST runtime-releases/applied    ReportRuntimeReleaseApplied      -> {"applied":true}

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/json/codec.hpp"
#include "common/json/error.hpp"
#include "common/json/uuid_codec.hpp"
#include "common/result.hpp"
#include "common/uuid.hpp"
#include "gateway/telemetry/telemetry_json.hpp"
#include "runtime/manifest/model.hpp"
#include "runtime/trace_record.hpp"

namespace wexo::control {

inline constexpr std::size_t MAX_TRACE_UPLOAD_BATCH = 100;

// A batch of finished-invocation summaries (1 to 100 records, each validated before sending).
struct UploadRuntimeTraces {
  Uuid deployment_id;  // `deploymentId`
  std::vector<runtime::RuntimeTraceRecord> traces;
  bool operator==(const UploadRuntimeTraces&) const = default;
};

// The gateway offers its own manifest as a release of the deployment. `manifest` is also read as
// `settings` (one of the two, once).
struct BootstrapGatewayRuntimeRelease {
  Uuid deployment_id;  // `deploymentId`
  runtime::RuntimeManifest manifest;
  bool operator==(const BootstrapGatewayRuntimeRelease&) const = default;
};

// The release the gateway has applied.
struct ReportRuntimeReleaseApplied {
  Uuid deployment_id;                 // `deploymentId`
  std::uint64_t release_version = 0;  // `releaseVersion`
  std::string content_hash;           // `contentHash`: "sha256:" and 64 lowercase hex digits
  bool operator==(const ReportRuntimeReleaseApplied&) const = default;
};

// The trace observations of one invocation. Exactly five members are written; an absent summary
// is null. Read: `droppedEvents` absent is 0 (null refused); the array form may end after `events`.
struct UploadRuntimeTraceObservations {
  Uuid request_id;                                               // `requestId`: the agent.invoke request id
  std::vector<telemetry::TraceTelemetry> events;                 // 1 to 32, unless a root summary is present
  std::uint32_t dropped_events = 0;                              // `droppedEvents`, at most 10000
  std::optional<telemetry::TraceIoSummary> root_input_summary;   // `rootInputSummary`
  std::optional<telemetry::TraceIoSummary> root_output_summary;  // `rootOutputSummary`
  bool operator==(const UploadRuntimeTraceObservations&) const = default;
};

// Acknowledgements (strict, one required member each).
struct UploadedRuntimeTraces {
  std::vector<std::string> accepted_trace_ids;  // `acceptedTraceIds`, may be empty
  bool operator==(const UploadedRuntimeTraces&) const = default;
};
struct UploadedRuntimeTraceObservations {
  Uuid accepted_request_id;  // `acceptedRequestId`
  bool operator==(const UploadedRuntimeTraceObservations&) const = default;
};
struct UploadedRuntimeComparison {
  Uuid comparison_id;  // `comparisonId`
  bool operator==(const UploadedRuntimeComparison&) const = default;
};

// Whole reply bodies: one JSON value, only whitespace around it. Errors carry the position.
Result<UploadedRuntimeTraces, json::JsonError> parse_uploaded_runtime_traces(std::string_view body);
Result<UploadedRuntimeTraceObservations, json::JsonError> parse_uploaded_runtime_trace_observations(
    std::string_view body);
Result<UploadedRuntimeComparison, json::JsonError> parse_uploaded_runtime_comparison(std::string_view body);

// The body of a trace observation upload, the bytes json::encode_record(upload) writes (members in
// declared order, each event tagged by "type" first, an absent summary as null), written straight
// to text into a buffer sized once, without going through the record codec's field tables.
std::string write_upload_runtime_trace_observations(const UploadRuntimeTraceObservations& upload);

// The Server's side of the request bodies (the same rules: unknown and repeated members refused).
Result<UploadRuntimeTraces, json::JsonError> parse_upload_runtime_traces(std::string_view body);
Result<BootstrapGatewayRuntimeRelease, json::JsonError> parse_bootstrap_gateway_runtime_release(std::string_view body);
Result<ReportRuntimeReleaseApplied, json::JsonError> parse_report_runtime_release_applied(std::string_view body);
Result<UploadRuntimeTraceObservations, json::JsonError> parse_upload_runtime_trace_observations(std::string_view body);

}  // namespace wexo::control

namespace wexo::json {

template <>
struct RecordTraits<control::UploadRuntimeTraces> {
  using T = control::UploadRuntimeTraces;
  static constexpr std::string_view name = "UploadRuntimeTraces";
  static constexpr auto fields = std::tuple{field("deploymentId", &T::deployment_id), field("traces", &T::traces)};
};

template <>
struct RecordTraits<control::BootstrapGatewayRuntimeRelease> {
  using T = control::BootstrapGatewayRuntimeRelease;
  static constexpr std::string_view name = "BootstrapGatewayRuntimeRelease";
  static constexpr auto fields =
      std::tuple{field("deploymentId", &T::deployment_id), field("manifest", &T::manifest).alias("settings")};
};

template <>
struct RecordTraits<control::ReportRuntimeReleaseApplied> {
  using T = control::ReportRuntimeReleaseApplied;
  static constexpr std::string_view name = "ReportRuntimeReleaseApplied";
  static constexpr auto fields =
      std::tuple{field("deploymentId", &T::deployment_id), field("releaseVersion", &T::release_version),
                 field("contentHash", &T::content_hash)};
};

template <>
struct RecordTraits<control::UploadRuntimeTraceObservations> {
  using T = control::UploadRuntimeTraceObservations;
  static constexpr std::string_view name = "UploadRuntimeTraceObservations";
  static constexpr auto fields =
      std::tuple{field("requestId", &T::request_id), field("events", &T::events),
                 with_default("droppedEvents", &T::dropped_events).trailing(),
                 optional("rootInputSummary", &T::root_input_summary).write_null().trailing(),
                 optional("rootOutputSummary", &T::root_output_summary).write_null().trailing()};
};

template <>
struct RecordTraits<control::UploadedRuntimeTraces> {
  using T = control::UploadedRuntimeTraces;
  static constexpr std::string_view name = "UploadedRuntimeTraces";
  static constexpr auto fields = std::tuple{field("acceptedTraceIds", &T::accepted_trace_ids)};
};

template <>
struct RecordTraits<control::UploadedRuntimeTraceObservations> {
  using T = control::UploadedRuntimeTraceObservations;
  static constexpr std::string_view name = "UploadedRuntimeTraceObservations";
  static constexpr auto fields = std::tuple{field("acceptedRequestId", &T::accepted_request_id)};
};

template <>
struct RecordTraits<control::UploadedRuntimeComparison> {
  using T = control::UploadedRuntimeComparison;
  static constexpr std::string_view name = "UploadedRuntimeComparison";
  static constexpr auto fields = std::tuple{field("comparisonId", &T::comparison_id)};
};

}  // namespace wexo::json
