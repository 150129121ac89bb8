// Storing and reading runtime comparisons with their runs.
#include <utility>

#include "gateway/comparison/comparison_records.hpp"
#include "server/comparisons/comparison_evidence.hpp"
#include "server/comparisons/comparison_rows.hpp"
#include "server/db/database.hpp"
#include "server/db/query.hpp"

// Leaves out content_hash, which is read only by the ownership check in insert_runtime_comparison.
#define WEXO_COMPARISON_COLUMNS                                                                            \
  "id, project_id, deployment_id, gateway_id, status, recommendation, not_exhaustive, sequential_replay, " \
  "corpus_agents, configured_models, tested_models, passed_models, device_architecture, device_backend, "  \
  "device_os, monotonic_duration_ms, started_at, completed_at"
// Leaves out position, which serves only to order the runs. The INSERT in insert_runs has its own
// column list, so a new column must be added in both places.
#define WEXO_COMPARISON_RUN_COLUMNS                                                                            \
  "id, comparison_id, combination_id, label, rule, routes, route_labels, outcome, first_total_ms, "            \
  "first_run_cold, repeat_runs_resident, repeat_total_median_ms, repeat_total_min_ms, repeat_total_max_ms, "   \
  "repeat_total_samples, repeat_ttft_median_ms, repeat_ttft_min_ms, repeat_ttft_max_ms, repeat_ttft_samples, " \
  "tokens_per_second, first_process_cpu_percent, process_cpu_percent, peak_rss_bytes, error"

namespace wexo::server::db {

namespace {

using comparison::RuntimeComparisonRunUpload;
using comparison::RuntimeComparisonUpload;
using comparisons::ComparisonEvidence;
using comparisons::RouteMap;
using comparisons::StoredComparisonOwner;
using comparisons::StoredRunMetrics;

// Any status other than completed is stored as "failed", so a new enum value would need its own
// case here.
const char* status_text(comparison::RuntimeComparisonStatus status) {
  return status == comparison::RuntimeComparisonStatus::completed ? "completed" : "failed";
}
// Works as status_text does: whatever is not passed is written as "failed".
const char* outcome_text(comparison::RuntimeComparisonRunOutcome outcome) {
  return outcome == comparison::RuntimeComparisonRunOutcome::passed ? "passed" : "failed";
}

// Writes one row per run on the caller's transaction, so the runs are committed together with
// their comparison. Runs and metrics are paired by index: evidence.runs must hold at least as many
// entries as upload.runs and in the same order.
Awaitable<Result<void, ApiError>> insert_runs(sql::Transaction& tx, const RuntimeComparisonUpload& upload,
                                              const ComparisonEvidence& evidence) {
  static constexpr sql::Statement q = sql::Statement::both(
      "INSERT INTO comparison_runs (id, comparison_id, position, combination_id, label, rule, routes, route_labels, "
      "outcome, first_total_ms, first_run_cold, repeat_runs_resident, repeat_total_median_ms, repeat_total_min_ms, "
      "repeat_total_max_ms, repeat_total_samples, repeat_ttft_median_ms, repeat_ttft_min_ms, repeat_ttft_max_ms, "
      "repeat_ttft_samples, tokens_per_second, first_process_cpu_percent, process_cpu_percent, peak_rss_bytes, error) "
      "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17, $18, $19, $20, $21, "
      "$22, $23, $24, $25)");
  for (std::size_t i = 0; i < upload.runs.size(); ++i) {
    const RuntimeComparisonRunUpload& run = upload.runs[i];
    const StoredRunMetrics& m = evidence.runs[i];
    // The loop index becomes `position`, 0 for the first run, and list_comparison_runs sorts by it
    // to give back the upload's order. The arguments must follow the column list exactly, $1 to
    // $25. Those taken from `m` are the metrics already prepared in the evidence; the others come
    // straight from the upload.
    auto inserting =
        execute(tx, q, run.id, upload.id, static_cast<std::int32_t>(i), run.combination_id, run.label, run.rule,
                RouteMap{run.routes}, RouteMap{run.route_labels}, outcome_text(run.outcome), m.first_total_ms,
                run.first_run_cold, run.repeat_runs_resident, m.repeat_total_median_ms, m.repeat_total_min_ms,
                m.repeat_total_max_ms, m.repeat_total_samples, m.repeat_ttft_median_ms, m.repeat_ttft_min_ms,
                m.repeat_ttft_max_ms, m.repeat_ttft_samples, run.tokens_per_second, run.first_process_cpu_percent,
                run.process_cpu_percent, m.peak_rss_bytes, run.error);
    // The first insert that fails ends the loop and its error goes to the caller.
    WEXO_CO_TRY(const std::int64_t inserted, co_await std::move(inserting));
    (void)inserted;
  }
  co_return Result<void, ApiError>();
}

}  // namespace

// Stores a comparison and its runs once, and can be repeated with the same upload: the first call
// gives true, a repeat with matching evidence gives false and writes nothing. An id already stored
// with other evidence is an error. `upload` and `evidence` are references, so the caller must keep
// both alive until the awaited result arrives.
Awaitable<Result<bool, ApiError>> Database::insert_runtime_comparison(Uuid project_id, std::string gateway_id,
                                                                      const RuntimeComparisonUpload& upload,
                                                                      const ComparisonEvidence& evidence) const {
  // ON CONFLICT on the id alone: any other refusal (a check, a foreign key) is an error, never a
  // silently skipped row.
  static constexpr sql::Statement insert = sql::Statement::both(
      "INSERT INTO comparisons (id, project_id, deployment_id, gateway_id, content_hash, status, recommendation, "
      "not_exhaustive, sequential_replay, corpus_agents, configured_models, tested_models, passed_models, "
      "device_architecture, device_backend, device_os, monotonic_duration_ms, started_at, completed_at) "
      "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17, $18, $19) "
      "ON CONFLICT (id) DO NOTHING");
  // Reads just what identifies the stored comparison's owner and content, for the check after an
  // id conflict.
  static constexpr sql::Statement owner =
      sql::Statement::both("SELECT project_id, deployment_id, gateway_id, content_hash FROM comparisons WHERE id = $1");
  // The lambda captures by reference, which holds because this coroutine awaits the transaction
  // and its frame, with project_id and gateway_id, lives until then.
  co_return co_await transaction([&](sql::Transaction& tx) -> Awaitable<Result<bool, ApiError>> {
    auto inserting =
        execute(tx, insert, upload.id, project_id, upload.deployment_id, gateway_id, evidence.content_hash,
                status_text(upload.status), upload.recommendation, upload.not_exhaustive, upload.sequential_replay,
                evidence.corpus_agents, evidence.configured_models, evidence.tested_models, evidence.passed_models,
                upload.device.architecture, upload.device.backend, upload.device.os, evidence.monotonic_duration_ms,
                evidence.started_at, evidence.completed_at);
    WEXO_CO_TRY(const std::int64_t inserted, co_await std::move(inserting));
    // The affected-row count tells the cases apart: 1 means the row is new, 0 means that the id
    // was already there and DO NOTHING applied.
    if (inserted == 1) {
      // Runs are written only beside a new comparison row; doing it on a repeat would insert the
      // same runs again.
      WEXO_CO_CHECK(co_await insert_runs(tx, upload, evidence));
      co_return true;
    }
    // A missing row here is a storage fault, not NotFound.
    auto reading = fetch_optional<StoredComparisonOwner>(tx, owner, upload.id);
    WEXO_CO_TRY(const std::optional<StoredComparisonOwner> stored, co_await std::move(reading));
    if (!stored)
      co_return unexpected(
          ApiError::database(sql::SqlError::make(sql::ErrorKind::statement, "comparison row missing")));
    // The same id alone does not make it a repeat: project, deployment, gateway and content hash
    // are compared with the stored row, and a failed check returns its error instead of false.
    WEXO_CO_CHECK(comparisons::ensure_same_comparison_evidence(*stored, project_id, upload.deployment_id, gateway_id,
                                                               evidence.content_hash));
    co_return false;
  });
}

// Latest start first. The id settles equal start times, so LIMIT cuts the list at the same place
// on each call over unchanged rows. `limit` is bound as given; choosing its range is left to the
// caller.
Awaitable<Result<std::vector<comparisons::StoredComparison>, ApiError>> Database::list_runtime_comparisons(
    Uuid project_id, std::int64_t limit) const {
  static constexpr sql::Statement q = sql::Statement::both("SELECT " WEXO_COMPARISON_COLUMNS
                                                           " FROM comparisons WHERE project_id = $1 "
                                                           "ORDER BY started_at DESC, id DESC LIMIT $2");
  co_return co_await fetch_all<comparisons::StoredComparison>(pool(), q, project_id, limit);
}

// An unknown comparison id matches no rows and gives an empty list, the same answer as for a
// comparison stored without runs.
Awaitable<Result<std::vector<comparisons::StoredComparisonRun>, ApiError>> Database::list_comparison_runs(
    Uuid comparison_id) const {
  static constexpr sql::Statement q = sql::Statement::both(
      "SELECT " WEXO_COMPARISON_RUN_COLUMNS " FROM comparison_runs WHERE comparison_id = $1 ORDER BY position ASC");
  co_return co_await fetch_all<comparisons::StoredComparisonRun>(pool(), q, comparison_id);
}

}  // namespace wexo::server::db

#undef WEXO_COMPARISON_COLUMNS
#undef WEXO_COMPARISON_RUN_COLUMNS
