#pragma once
// The conversions between the wire, stored and API forms of a runtime comparison. Unsigned wire
// values become signed columns and back; a value that does not fit, or a stored value no upload could
// have written (a negative count, a range with some columns missing), is Internal and reveals
// nothing.

#include <vector>

#include "common/result.hpp"
#include "gateway/comparison/comparison_records.hpp"
#include "server/comparisons/comparison_rows.hpp"
#include "server/error/api_error.hpp"

namespace wexo::server::comparisons {

// The run's integer metrics as stored: milliseconds and bytes below 2^63, samples below 2^31.
Result<StoredRunMetrics, ApiError> stored_run_metrics_from_upload(const comparison::RuntimeComparisonRunUpload& run);

// The API form of one stored run; negative values and partial ranges fail. Doubles pass as stored.
Result<RuntimeComparisonRun, ApiError> comparison_run_from_row(StoredComparisonRun row);

// The API form of a comparison with its runs (in position order); the first failing value ends it.
Result<RuntimeComparison, ApiError> comparison_from_stored(StoredComparison row, std::vector<StoredComparisonRun> runs);

}  // namespace wexo::server::comparisons
