/*
 * Binds the generic record codec to the comparison types, so callers need neither its templates
 * nor the field tables. Each encode and decode pair works from the same table in
 * comparison_json.hpp, and a change to the JSON form belongs there. The functions keep no state; a
 * failed decode returns the codec's JsonError unchanged.
 */
#include "gateway/comparison/comparison_codec.hpp"

#include "gateway/comparison/comparison_json.hpp"

namespace wexo::comparison {

std::string encode_runtime_comparison(const RuntimeComparisonUpload& upload) { return json::encode_record(upload); }
Result<RuntimeComparisonUpload, json::JsonError> decode_runtime_comparison(std::string_view text) {
  return json::decode_record<RuntimeComparisonUpload>(text);
}

std::string encode_runtime_comparison_run(const RuntimeComparisonRunUpload& run) { return json::encode_record(run); }
Result<RuntimeComparisonRunUpload, json::JsonError> decode_runtime_comparison_run(std::string_view text) {
  return json::decode_record<RuntimeComparisonRunUpload>(text);
}

std::string encode_runtime_comparison_device(const RuntimeComparisonDevice& device) {
  return json::encode_record(device);
}
Result<RuntimeComparisonDevice, json::JsonError> decode_runtime_comparison_device(std::string_view text) {
  return json::decode_record<RuntimeComparisonDevice>(text);
}

std::string encode_metric_range(const MetricRange& range) { return json::encode_record(range); }
Result<MetricRange, json::JsonError> decode_metric_range(std::string_view text) {
  return json::decode_record<MetricRange>(text);
}

std::string encode_uploaded_runtime_comparison(const UploadedRuntimeComparison& reply) {
  return json::encode_record(reply);
}
Result<UploadedRuntimeComparison, json::JsonError> decode_uploaded_runtime_comparison(std::string_view text) {
  return json::decode_record<UploadedRuntimeComparison>(text);
}

// Decoding a reply only shows that it holds a well-formed id, so this runs on the decoded reply to
// tie it to the upload that was sent. The error copies the constant's text into a string the
// caller owns.
Result<void, std::string> check_uploaded_comparison_id(const RuntimeComparisonUpload& upload,
                                                       const UploadedRuntimeComparison& reply) {
  if (reply.comparison_id != upload.id) return unexpected(std::string(kDifferentComparisonId));
  return {};
}

}  // namespace wexo::comparison
