/*
 * Builds sample records in memory for the codec and validation tests. `valid_upload` combines two
 * results of `passing_run` and recommends the first by its combination id, so a test that alters
 * the first run may break the recommendation too. Each call returns a fresh value that the caller
 * can change freely.
 */
#pragma once
// A runtime comparison that meets every limit, for tests to break one rule at a time.

#include "gateway/comparison/comparison_records.hpp"

#include <string>

namespace wexo::comparison::testing {

// `n` must be a single hexadecimal digit: it completes the 35 characters of the id, and "10" would
// make the last group 13 digits long.
inline RuntimeComparisonRunUpload passing_run(const std::string& n) {
  RuntimeComparisonRunUpload run;
  run.id = Uuid::parse("00000000-0000-4000-8000-00000000000" + n).value();
  run.combination_id = "combo-" + n;
  run.label = "Combination " + n;
  run.rule = "fastest";
  run.routes = {{"chat", "ollama"}, {"embed", "llama"}};
  run.route_labels = {{"chat", "Chat"}, {"embed", "Embeddings"}};
  run.outcome = RuntimeComparisonRunOutcome::passed;
  run.first_total_ms = 1200;
  // The values are median, min, max and samples; a passing run needs exactly 3 samples.
  run.repeat_total = MetricRange{400, 380, 450, 3};
  return run;
}

inline RuntimeComparisonUpload valid_upload() {
  RuntimeComparisonUpload upload;
  upload.id = Uuid::parse("8f14e45f-ceea-467f-a4b2-3b7e0a5c9d21").value();
  upload.deployment_id = Uuid::parse("6f1e2d3c-4b5a-4968-8776-655443322110").value();
  upload.status = RuntimeComparisonStatus::completed;
  upload.corpus_agents = 3;
  upload.configured_models = 4;
  upload.tested_models = 3;
  upload.passed_models = 2;
  upload.device = RuntimeComparisonDevice{"x86_64", std::nullopt, "windows"};
  upload.started_at_ms = 1'700'000'000'000;
  upload.completed_at_ms = 1'700'000'060'000;
  upload.monotonic_duration_ms = 60'000;
  upload.runs = {passing_run("1"), passing_run("2")};
  upload.recommendation = "combo-1";
  return upload;
}

}  // namespace wexo::comparison::testing
