/*
 * Runs a whole comparison: copies the corpus, tries every agent's captures on each local model,
 * turns the evaluations into route combinations, measures those and picks one. Each stage feeds
 * the next through the ComparisonRecord, and all of them read the same snapshot, so captures
 * admitted meanwhile do not change the run. Failures of single replays become data in the record
 * and the run goes on; incomplete coverage ends it. The record is completed before it goes to the
 * upload, which reads its times and sets its message.
 */
#include "cli/benchmark/comparison_run.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "cli/benchmark/cold_warm.hpp"
#include "cli/benchmark/combination_run.hpp"
#include "cli/benchmark/dashboard_upload.hpp"
#include "gateway/optimization/recommend_routes.hpp"
#include "gateway/telemetry/provider_error_redaction.hpp"

namespace wexo::benchmark {
namespace {

using comparison::CandidateEvaluation;
using comparison::CombinationMeasurement;
using comparison::RunFailure;
using comparison::RunFailureReason;

// What a comparison reads of the corpus, copied out under its lock.
struct CorpusSnapshot {
  cli::CorpusProviders providers;
  std::vector<cli::AdmittedCapture> captures;  // corpus order
  cli::CaptureNotes notes;
};

// Copies everything inside the read callback, so the replays that follow can suspend without
// keeping the corpus locked. The map key is dropped; its iteration order survives as the vector's
// order.
CorpusSnapshot take_snapshot(const cli::CaptureCorpus& corpus) {
  return corpus.read([](const cli::CorpusContents& contents) {
    CorpusSnapshot snapshot{contents.providers, {}, contents.notes};
    snapshot.captures.reserve(contents.admitted.size());
    for (const auto& [key, capture] : contents.admitted) snapshot.captures.push_back(capture);
    return snapshot;
  });
}

// Wall milliseconds, 1 when the clock reads 1970 or earlier.
std::uint64_t wall_stamp(const async::Clock& clock) {
  const std::int64_t now = clock.wall_ms();
  return now > 0 ? static_cast<std::uint64_t>(now) : 1;
}

// The wall clock may be set back during a run: started at 5000 and now reading 4000, the end is
// recorded as 5000. The duration comes from the steady clock, so it need not equal the difference
// of the two stamps.
void complete(ComparisonRecord& record, const async::Clock& clock, async::Clock::steady_time started) {
  record.completed_at_ms = std::max(wall_stamp(clock), record.started_at_ms);
  record.monotonic_duration_ms = elapsed_ms(started, clock.steady_now());
}

CandidateEvaluation failed_evaluation(const std::string& agent, const std::string& candidate, std::string message,
                                      RunFailureReason reason) {
  // Error texts leave the run redacted: a provider's message may echo a credential.
  return CandidateEvaluation{agent, candidate, RunFailure{telemetry::redact_provider_error(message), reason}};
}

// Replays the corpus up to four times: a first run, kept apart because it may include model
// loading, and three repeats. A failure in any of them gives a failed combination and discards the
// figures gathered so far.
asio::awaitable<CombinationMeasurement> measure_combination(const optimization::RouteRecommendation& combination,
                                                            const CorpusSnapshot& snapshot,
                                                            const ReplayEnvironment& env) {
  const bool cold_warm = combination_requires_cold_warm(combination, snapshot.providers);
  auto first_run = replay_combination_run(combination, snapshot.providers, snapshot.captures, env);
  const ReplayMeasurement first = co_await std::move(first_run);
  if (const RunFailure* failure = first.failure()) {
    co_return failed_combination(combination, telemetry::redact_provider_error(failure->message));
  }
  std::vector<ReplayFigures> repeats;
  for (int repeat = 0; repeat < 3; ++repeat) {
    auto repeat_run = replay_combination_run(combination, snapshot.providers, snapshot.captures, env);
    ReplayMeasurement measured = co_await std::move(repeat_run);
    if (const RunFailure* failure = measured.failure()) {
      co_return failed_combination(combination, telemetry::redact_provider_error(failure->message));
    }
    repeats.push_back(*measured.figures());
  }
  co_return summarize_combination(combination, *first.figures(), repeats, cold_warm);
}

}  // namespace

asio::awaitable<CandidateEvaluation> evaluate_candidate(const std::string& agent_key, const std::string& candidate_key,
                                                        const cli::CorpusProvider& candidate,
                                                        std::span<const CaptureRef> captures,
                                                        const ReplayEnvironment& env) {
  // The scan covers all captures before anything is replayed, and an unsupported kind outranks a
  // non-local one. If the first capture is only non-local and the second is unsupported, the
  // result is CapabilityMismatch, naming the second.
  const cli::AdmittedCapture* unsupported = nullptr;
  const cli::AdmittedCapture* not_local = nullptr;
  for (const cli::AdmittedCapture& capture : captures) {
    if (!unsupported && !candidate.replay_capabilities.contains(capture.capability)) unsupported = &capture;
    if (!not_local && !candidate.local_capabilities.contains(capture.capability)) not_local = &capture;
  }
  if (unsupported) {
    co_return failed_evaluation(
        agent_key, candidate_key,
        fmt::format("{} does not support {} required by this route", candidate_key, unsupported->capability),
        RunFailureReason::CapabilityMismatch);
  }
  if (not_local) {
    co_return failed_evaluation(
        agent_key, candidate_key,
        fmt::format("direct replay is disabled for the required {} capability", not_local->capability),
        RunFailureReason::Unavailable);
  }
  std::vector<ReplayFigures> measured;
  for (const cli::AdmittedCapture& capture : captures) {
    auto replaying = replay_request(candidate.provider, capture, env);
    ReplayMeasurement request = co_await std::move(replaying);
    if (const RunFailure* failure = request.failure()) {
      // The first failure drops the figures already measured. The replay's own reason is kept;
      // only the text changes, gaining the capability prefix and passing redaction.
      co_return failed_evaluation(agent_key, candidate_key, fmt::format("{}: {}", capture.capability, failure->message),
                                  failure->reason);
    }
    measured.push_back(*request.figures());
  }
  co_return CandidateEvaluation{agent_key, candidate_key, summarize_direct_replay(measured)};
}

Result<comparison::CandidateCoverage, std::string> complete_candidate_coverage(
    std::span<const std::string> models, std::span<const comparison::OptimizationAgent> agents,
    std::span<const CandidateEvaluation> evaluations) {
  comparison::CandidateCoverage coverage = comparison::summarize_candidate_coverage(models, agents, evaluations);
  if (!coverage.untested.empty()) return unexpected(std::string(kCoverageIncomplete));
  return coverage;
}

std::vector<optimization::RouteRecommendation> combinations_to_measure(
    std::vector<optimization::RouteRecommendation> offered, const cli::CorpusProviders& providers) {
  std::erase_if(offered, [&](const optimization::RouteRecommendation& combination) {
    if (combination.kind != optimization::RecommendationKind::Current) return false;
    // A route whose provider key is absent counts as not local. A combination without routes
    // passes all_of and is kept.
    return !std::all_of(combination.routes.begin(), combination.routes.end(), [&](const auto& route) {
      const auto provider = providers.find(route.second);
      return provider != providers.end() && provider->second.local;
    });
  });
  return offered;
}

std::optional<std::string> recommended_combination(std::span<const CombinationMeasurement> runs) {
  const CombinationMeasurement* best = nullptr;
  for (const CombinationMeasurement& run : runs) {
    if (run.error || !run.repeat_total) continue;
    // The strict comparison keeps the earlier run on a tie: medians 900, 700, 700 pick the second.
    // Reading best's total is valid because runs without one were skipped above.
    if (!best || run.repeat_total->median < best->repeat_total->median) best = &run;
  }
  if (!best) return std::nullopt;
  return best->combination.id;
}

// Taking the context by value keeps the corpus and the client slot alive in the coroutine frame
// across every suspension. A clock passed in is only pointed to and must outlive the run.
asio::awaitable<Result<ComparisonRecord, std::string>> run_comparison(ComparisonContext context) {
  async::Clock& clock = context.clock ? *context.clock : async::SystemClock::instance();
  const ReplayEnvironment env{&clock, context.resident_memory};
  const CorpusSnapshot snapshot = context.corpus ? take_snapshot(*context.corpus) : CorpusSnapshot{};

  const auto started = clock.steady_now();
  ComparisonRecord record =
      new_comparison_record(Uuid::new_v4(), wall_stamp(clock), snapshot.captures, snapshot.providers, snapshot.notes);
  // A null corpus arrives here too, as an empty snapshot. This return bypasses the upload, so the
  // message has to be set here.
  if (snapshot.captures.empty()) {
    complete(record, clock, started);
    record.message = std::string(kNoCorpusMessage);
    co_return record;
  }

  const CaptureGroups groups = group_captures_by_agent(snapshot.captures);
  for (const auto& [agent_key, captures] : groups) {
    for (const std::string& model : record.configured_models) {
      // The lookup cannot miss: configured_models was built from the keys of this same provider
      // map. Two agents and three models give six evaluations, refused ones included.
      auto evaluating = evaluate_candidate(agent_key, model, snapshot.providers.at(model), captures, env);
      record.evaluations.push_back(co_await std::move(evaluating));
    }
  }
  auto coverage = complete_candidate_coverage(record.configured_models, record.agents, record.evaluations);
  if (!coverage) co_return unexpected(std::move(coverage).error());
  record.coverage = std::move(coverage).value();

  const std::vector<optimization::RouteRecommendation> combinations =
      combinations_to_measure(optimization::recommend_routes(record.agents, record.evaluations), snapshot.providers);
  for (const optimization::RouteRecommendation& combination : combinations) {
    auto measuring = measure_combination(combination, snapshot, env);
    record.runs.push_back(co_await std::move(measuring));
  }
  record.recommendation = recommended_combination(record.runs);
  // Completed before the upload so that the record sent carries its final times and the duration
  // leaves out the Dashboard requests.
  complete(record, clock, started);

  auto uploading = upload_comparison(record, context.control_client.get(), clock);
  co_await std::move(uploading);
  co_return record;
}

}  // namespace wexo::benchmark
