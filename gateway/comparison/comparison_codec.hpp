#pragma once
// JSON text <-> comparison records (comparison_records.hpp).
//
// Encoding is compact, members in declared order, absent optional members left out, maps sorted by
// key: equal records always give the same bytes (the Server derives its evidence digest from them).
// Decoding reads request or reply text: a repeated key is "duplicate field", unknown keys are refused
// (skipped inside a metric range), errors carry the member path and the position. Limits are not
// checked here: validate_comparison_record (comparison_validation.hpp) does that.
//
//   std::string body = encode_runtime_comparison(upload);
//   WEXO_TRY(auto received, decode_runtime_comparison(body));   // Server side
//   WEXO_TRY(auto reply, decode_uploaded_runtime_comparison(reply_body));   // gateway side
//   WEXO_CHECK(check_uploaded_comparison_id(upload, reply));

#include "common/json/error.hpp"
#include "common/result.hpp"
#include "gateway/comparison/comparison_records.hpp"

#include <string>
#include <string_view>

namespace wexo::comparison {

inline constexpr std::string_view kDifferentComparisonId = "server returned a different runtime comparison id";

std::string encode_runtime_comparison(const RuntimeComparisonUpload& upload);
Result<RuntimeComparisonUpload, json::JsonError> decode_runtime_comparison(std::string_view text);

// The nested records on their own.
std::string encode_runtime_comparison_run(const RuntimeComparisonRunUpload& run);
Result<RuntimeComparisonRunUpload, json::JsonError> decode_runtime_comparison_run(std::string_view text);
std::string encode_runtime_comparison_device(const RuntimeComparisonDevice& device);
Result<RuntimeComparisonDevice, json::JsonError> decode_runtime_comparison_device(std::string_view text);
std::string encode_metric_range(const MetricRange& range);
Result<MetricRange, json::JsonError> decode_metric_range(std::string_view text);

// The Server's reply: {"comparisonId":"<uuid>"}; any other member is refused.
std::string encode_uploaded_runtime_comparison(const UploadedRuntimeComparison& reply);
Result<UploadedRuntimeComparison, json::JsonError> decode_uploaded_runtime_comparison(std::string_view text);

// Fails with kDifferentComparisonId when the reply names another comparison than the upload.
Result<void, std::string> check_uploaded_comparison_id(const RuntimeComparisonUpload& upload,
                                                       const UploadedRuntimeComparison& reply);

}  // namespace wexo::comparison
