// The Database methods of one area, Runtime comparisons: defined in comparison_queries.cpp (all in
// server/db/). Part of the class body: server/db/database.hpp includes it between the braces of
// class Database, and nothing else may.
#ifndef WEXO_DATABASE_CLASS_BODY
#error "included by server/db/database.hpp only, inside class Database"
#endif

// Stores a comparison and its runs (position 0, 1, ... in upload order) in one transaction; true.
// When the id is already stored, nothing is written: false when it belongs to this App, deployment
// and gateway with this content hash, else ensure_same_comparison_evidence's Forbidden or Conflict.
// Any storage failure, constraint violations included, is Database and leaves nothing behind.
Awaitable<Result<bool, ApiError>> insert_runtime_comparison(Uuid project_id, std::string gateway_id,
                                                            const comparison::RuntimeComparisonUpload& upload,
                                                            const comparisons::ComparisonEvidence& evidence) const;
// The App's newest comparisons by started_at, then by id descending, at most `limit`.
Awaitable<Result<std::vector<comparisons::StoredComparison>, ApiError>> list_runtime_comparisons(
    Uuid project_id, std::int64_t limit) const;
// The comparison's runs in position order.
Awaitable<Result<std::vector<comparisons::StoredComparisonRun>, ApiError>> list_comparison_runs(
    Uuid comparison_id) const;
