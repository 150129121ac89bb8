/*
 * Prepares an uploaded comparison for storage and decides whether a later upload matches a stored
 * one. build_comparison_evidence converts times, runs and counts and adds a content hash;
 * ensure_same_comparison_evidence compares such a hash and its owner with the stored ones. The
 * route check stands apart and needs the project's binding ids from the caller.
 */
#include "server/comparisons/comparison_evidence.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>

#include "common/crypto/sha.hpp"
#include "gateway/comparison/comparison_codec.hpp"
#include "server/auth/token_digest.hpp"
#include "server/comparisons/comparison_conversions.hpp"

namespace wexo::server::comparisons {

namespace {

// A zero byte between the hashed parts marks where one ends, so "ab" then "c" does not hash like
// "a" then "bc".
constexpr std::uint8_t kSeparator[1] = {0};

// The latest millisecond a Timestamp holds.
constexpr std::uint64_t kLatestStoredMs =
    static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / 1'000'000);

// The bound is 9223372036854 ms; one more would overflow 64 bits once multiplied by 1000000.
Result<Timestamp, ApiError> stored_time(std::uint64_t ms) {
  if (ms > kLatestStoredMs) return unexpected(ApiError::internal());
  return from_unix_ms(static_cast<std::int64_t>(ms));
}

Result<std::int32_t, ApiError> stored_count(std::uint32_t count) {
  if (count > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
    return unexpected(ApiError::internal());
  }
  return static_cast<std::int32_t>(count);
}

}  // namespace

// The first bad key decides the answer: one that is no UUID is invalid, a well-formed one outside
// binding_ids is forbidden. A run without routes passes.
Result<void, ApiError> ensure_routes_use_project_bindings(const comparison::RuntimeComparisonUpload& upload,
                                                          std::span<const Uuid> binding_ids) {
  for (const comparison::RuntimeComparisonRunUpload& run : upload.runs) {
    for (const auto& [key, provider_key] : run.routes) {  // ascending key order
      auto parsed = Uuid::parse(key);
      if (!parsed) return unexpected(ApiError::invalid(std::string(kRoutesNeedBindingIds)));
      if (std::find(binding_ids.begin(), binding_ids.end(), *parsed) == binding_ids.end()) {
        return unexpected(ApiError::forbidden());
      }
    }
  }
  return {};
}

// The tag, the order of the parts and the encoding all shape the hash. Changing one makes a
// repeated upload differ from its stored hash and end in a conflict.
std::string comparison_content_hash(const Uuid& project_id, std::string_view gateway_id,
                                    const comparison::RuntimeComparisonUpload& upload) {
  const std::string encoded = comparison::encode_runtime_comparison(upload);
  crypto::Sha256 stream;
  stream.update(as_bytes(auth::kRuntimeComparisonTag))
      .update(kSeparator)
      .update(project_id.view())
      .update(kSeparator)
      .update(as_bytes(gateway_id))
      .update(kSeparator)
      .update(as_bytes(encoded));
  return auth::hex_lower(stream.finish());
}

Result<ComparisonEvidence, ApiError> build_comparison_evidence(const Uuid& project_id, std::string_view gateway_id,
                                                               const comparison::RuntimeComparisonUpload& upload) {
  ComparisonEvidence evidence;
  WEXO_TRY(evidence.started_at, stored_time(upload.started_at_ms));
  // A missing completion time stays empty and is not stored as time zero.
  if (upload.completed_at_ms) {
    WEXO_TRY(const Timestamp completed, stored_time(*upload.completed_at_ms));
    evidence.completed_at = completed;
  }
  evidence.runs.reserve(upload.runs.size());
  for (const comparison::RuntimeComparisonRunUpload& run : upload.runs) {
    WEXO_TRY(StoredRunMetrics metrics, stored_run_metrics_from_upload(run));
    evidence.runs.push_back(std::move(metrics));
  }
  evidence.content_hash = comparison_content_hash(project_id, gateway_id, upload);
  WEXO_TRY(evidence.corpus_agents, stored_count(upload.corpus_agents));
  WEXO_TRY(evidence.configured_models, stored_count(upload.configured_models));
  WEXO_TRY(evidence.tested_models, stored_count(upload.tested_models));
  WEXO_TRY(evidence.passed_models, stored_count(upload.passed_models));
  if (upload.monotonic_duration_ms > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return unexpected(ApiError::internal());
  }
  evidence.monotonic_duration_ms = static_cast<std::int64_t>(upload.monotonic_duration_ms);
  return evidence;
}

// The owner is compared before the content, so a caller with another project, deployment or
// gateway gets forbidden and learns nothing about the hash. The deployment is compared here
// because the hash does not cover it.
Result<void, ApiError> ensure_same_comparison_evidence(const StoredComparisonOwner& stored, const Uuid& project_id,
                                                       const Uuid& deployment_id, std::string_view gateway_id,
                                                       std::string_view content_hash) {
  if (stored.project_id != project_id || stored.deployment_id != deployment_id || stored.gateway_id != gateway_id) {
    return unexpected(ApiError::forbidden());
  }
  // Equal hashes succeed, so repeating the same upload is no error.
  if (stored.content_hash != content_hash) return unexpected(ApiError::conflict(std::string(kDifferentEvidence)));
  return {};
}

}  // namespace wexo::server::comparisons
