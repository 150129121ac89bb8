// Taking a finished comparison into the terminal UI model: one row per measured route combination,
// the excluded candidates and unavailable captures, the comparison's summary, the recommended row
// selected, and the count on the status line.
#include <fmt/core.h>

#include "cli/benchmark/comparison_record.hpp"
#include "cli/tui/model/tui_model.hpp"
#include "cli/tui/view/display_text.hpp"
#include "gateway/telemetry/provider_error_redaction.hpp"

namespace wexo::tui {
namespace {

using Labels = std::map<std::string, std::string>;

std::string exclusion_reason_text(comparison::RunFailureReason reason) {
  switch (reason) {
    case comparison::RunFailureReason::CapabilityMismatch: return "capability mismatch";
    case comparison::RunFailureReason::Unavailable: return "unavailable or replay-unsafe";
    case comparison::RunFailureReason::LoadFailure: return "model load failure";
    case comparison::RunFailureReason::InsufficientMemory: return "insufficient memory";
    case comparison::RunFailureReason::ContractFailure: return "response contract failure";
  }
  return "unavailable or replay-unsafe";
}

std::string label_of(const Labels& labels, const std::string& route_key) {
  const auto found = labels.find(route_key);
  return found != labels.end() ? found->second : route_key;
}

std::optional<cli::MonitorDuration> duration_of(const std::optional<std::uint64_t>& ms) {
  if (!ms) return std::nullopt;
  return cli::MonitorDuration::from_millis(*ms);
}

DurationStats stats_of(const std::optional<comparison::MetricRange>& range) {
  if (!range) return {};
  return DurationStats{cli::MonitorDuration::from_millis(range->median), cli::MonitorDuration::from_millis(range->min),
                       cli::MonitorDuration::from_millis(range->max), range->samples};
}

std::optional<ExcludedCandidate> excluded_candidate_row(const comparison::CandidateEvaluation& evaluation,
                                                        const Labels& labels, const Labels& details) {
  if (benchmark::evaluation_state(evaluation) != benchmark::kEvaluationExcluded) return std::nullopt;
  const comparison::RunFailure* failure = evaluation.failure();
  ExcludedCandidate row;
  row.route_label = label_of(labels, evaluation.agent_key);
  const auto detail = details.find(evaluation.agent_key);
  row.route_detail = detail != details.end() ? detail->second : "unknown";
  row.candidate = evaluation.candidate_key;
  row.reason = exclusion_reason_text(failure != nullptr ? failure->reason : comparison::RunFailureReason::Unavailable);
  if (failure != nullptr) row.error = telemetry::redact_provider_error(failure->message);
  return row;
}

ExcludedCandidate capture_unavailable_row(const benchmark::UnavailableCapture& capture, const Labels& labels) {
  return ExcludedCandidate{label_of(labels, capture.route_key), capture.detail, capture.candidate,
                           "capture unavailable", telemetry::redact_provider_error(capture.error)};
}

MeasuredCombination measured_combination_row(comparison::CombinationMeasurement run, const Labels& labels) {
  MeasuredCombination row;
  row.tokens_per_second = run.tokens_per_second;
  row.first_process_cpu_percent = run.first_process_cpu_percent;
  row.process_cpu_percent = run.process_cpu_percent;
  row.peak_rss_bytes = run.peak_rss_bytes;
  row.first_total = duration_of(run.first_total_ms);
  row.repeat_total = stats_of(run.repeat_total);
  row.repeat_median = row.repeat_total.median;
  row.ttft = stats_of(run.repeat_ttft);
  row.ttft_median = row.ttft.median;
  row.first_run_cold = run.first_run_cold;
  row.repeat_runs_resident = run.repeat_runs_resident;
  optimization::RouteRecommendation& combination = run.combination;
  if (run.error) {
    row.outcome_text = fmt::format("{} · {}", combination.rule, telemetry::redact_provider_error(*run.error));
    row.outcome = 2;
  } else {
    row.outcome_text = combination.rule;
    row.outcome = 1;
  }
  for (const auto& [route_key, provider] : combination.routes) {
    if (const auto label = labels.find(route_key); label != labels.end())
      row.route_labels.emplace(route_key, label->second);
  }
  row.combination_id = combination.id;
  row.label = combination.label;
  row.combination =
      RouteCombination{std::move(combination.id), std::move(combination.label), std::move(combination.rule),
                       std::move(combination.routes), static_cast<std::uint8_t>(combination.kind)};
  return row;
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const std::string& part : parts) {
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

std::string remote_fallback_line(const benchmark::RemoteFallback& fallback) {
  return fmt::format("{} ({}) · {} · {}", fallback.name, fallback.id,
                     fallback.models.empty() ? std::string("models not reported") : joined(fallback.models, ", "),
                     fallback.capabilities.empty() ? std::string("capabilities not reported")
                                                   : joined(fallback.capabilities, "+"));
}

}  // namespace

void TuiModel::apply_comparison_report(benchmark::ComparisonRecord report) {
  if (report.project_slug) project_label = *report.project_slug;
  if (report.deployment) deployment_label = *report.deployment;
  if (report.resident_model_count) resident_model_count = *report.resident_model_count;

  const Labels labels = report.route_labels;
  std::vector<ExcludedCandidate> rows;
  for (const comparison::CandidateEvaluation& evaluation : report.evaluations) {
    if (auto row = excluded_candidate_row(evaluation, labels, report.route_details)) rows.push_back(std::move(*row));
  }
  for (const benchmark::UnavailableCapture& capture : benchmark::unavailable_captures(report)) {
    rows.push_back(capture_unavailable_row(capture, labels));
  }
  excluded_total = rows.size();
  excluded_candidates = std::move(rows);
  exclusion_selection = std::min<std::uint64_t>(exclusion_selection, excluded_total == 0 ? 0 : excluded_total - 1);

  measured_combinations.clear();
  for (comparison::CombinationMeasurement& run : report.runs) {
    measured_combinations.push_back(measured_combination_row(std::move(run), labels));
  }

  optimize_selection = 0;
  if (report.recommendation) {
    for (std::size_t i = 0; i < measured_combinations.size(); ++i) {
      if (measured_combinations[i].combination_id == *report.recommendation) {
        optimize_selection = i;
        break;
      }
    }
  }

  ComparisonSummary summary;
  summary.architecture = std::string(view::build_architecture());
  for (const benchmark::RemoteFallback& fallback : report.remote_fallbacks) {
    summary.remote_fallback_lines.push_back(remote_fallback_line(fallback));
  }
  summary.recommended_combination_id = report.recommendation;
  summary.backend = report.backend;
  summary.comparison_id = report.id;
  summary.started_at_ms = report.started_at_ms;
  summary.completed_at_ms = report.completed_at_ms;
  summary.monotonic_duration_ms = report.monotonic_duration_ms;
  summary.corpus_agents = report.corpus_agents;
  summary.configured_models = report.coverage.configured_models;
  summary.tested_models = report.coverage.tested_models;
  summary.passed_models = report.coverage.passed_models;
  summary.candidate_pairs = report.coverage.configured_pairs;
  summary.tested_pairs = report.coverage.tested_pairs;
  summary.passed_pairs = report.coverage.passing_pairs;
  summary.not_exhaustive = report.not_exhaustive;
  summary.sequential_replay = report.sequential_replay;
  comparison_summary = std::move(summary);

  // The record's message is the worker's note on the finished comparison (its upload outcome).
  if (!report.message.empty()) {
    status_line =
        fmt::format("Measured {} real route combination(s) · {}", measured_combinations.size(), report.message);
  } else {
    status_line = fmt::format("Measured {} real route combination(s)", measured_combinations.size());
  }
}

}  // namespace wexo::tui
