#include "gateway/control/upload_records.hpp"

namespace wexo::control {

Result<UploadedRuntimeTraces, json::JsonError> parse_uploaded_runtime_traces(std::string_view body) {
  return json::decode_record<UploadedRuntimeTraces>(body);
}

Result<UploadedRuntimeTraceObservations, json::JsonError> parse_uploaded_runtime_trace_observations(
    std::string_view body) {
  return json::decode_record<UploadedRuntimeTraceObservations>(body);
}

Result<UploadedRuntimeComparison, json::JsonError> parse_uploaded_runtime_comparison(std::string_view body) {
  return json::decode_record<UploadedRuntimeComparison>(body);
}

Result<UploadRuntimeTraces, json::JsonError> parse_upload_runtime_traces(std::string_view body) {
  return json::decode_record<UploadRuntimeTraces>(body);
}

Result<BootstrapGatewayRuntimeRelease, json::JsonError> parse_bootstrap_gateway_runtime_release(std::string_view body) {
  return json::decode_record<BootstrapGatewayRuntimeRelease>(body);
}

Result<ReportRuntimeReleaseApplied, json::JsonError> parse_report_runtime_release_applied(std::string_view body) {
  return json::decode_record<ReportRuntimeReleaseApplied>(body);
}

Result<UploadRuntimeTraceObservations, json::JsonError> parse_upload_runtime_trace_observations(std::string_view body) {
  return json::decode_record<UploadRuntimeTraceObservations>(body);
}

}  // namespace wexo::control
