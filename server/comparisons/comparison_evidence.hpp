#pragma once
// What an uploaded runtime comparison is checked and stored as: its route keys must be binding ids
// of the App, its values must fit their columns, and its content hash binds the stored id to the
// evidence, the App and the uploading gateway, so that a repeat is recognised and a different record
// under the same id is refused.

#include <span>
#include <string_view>

#include "common/result.hpp"
#include "common/uuid.hpp"
#include "gateway/comparison/comparison_records.hpp"
#include "server/comparisons/comparison_rows.hpp"
#include "server/error/api_error.hpp"

namespace wexo::server::comparisons {

inline constexpr std::string_view kRoutesNeedBindingIds = "comparison routes must use project binding IDs";
inline constexpr std::string_view kDifferentEvidence = "comparison ID already contains different evidence";

// Every route key of every run, in order, must read as a UUID (any of Uuid::parse's forms): else
// Invalid kRoutesNeedBindingIds; and be one of `binding_ids`: else Forbidden.
Result<void, ApiError> ensure_routes_use_project_bindings(const comparison::RuntimeComparisonUpload& upload,
                                                          std::span<const Uuid> binding_ids);

// The hexadecimal SHA-256 over the runtime-comparison tag, 0, the App id's 16 bytes, 0, the gateway
// id, 0 and the upload's canonical encoding.
std::string comparison_content_hash(const Uuid& project_id, std::string_view gateway_id,
                                    const comparison::RuntimeComparisonUpload& upload);

// The times, counts and run metrics in stored form with the content hash. Internal when a time is
// beyond what a Timestamp holds or a number beyond its signed column.
Result<ComparisonEvidence, ApiError> build_comparison_evidence(const Uuid& project_id, std::string_view gateway_id,
                                                               const comparison::RuntimeComparisonUpload& upload);

// A stored id taken by another App, deployment or gateway is Forbidden; the same owner with another
// content hash is Conflict kDifferentEvidence.
Result<void, ApiError> ensure_same_comparison_evidence(const StoredComparisonOwner& stored, const Uuid& project_id,
                                                       const Uuid& deployment_id, std::string_view gateway_id,
                                                       std::string_view content_hash);

}  // namespace wexo::server::comparisons
