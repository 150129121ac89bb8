#pragma once
// The comparison run the terminal UI's Optimize action starts: the captured corpus replayed on
// every explicitly local model, route combinations derived from the results and measured (a first
// run and three repeats each), the fastest passing one recommended, and the record filed in the
// Dashboard history when the gateway is authorized.
//
//   auto running = benchmark::run_comparison({.corpus = handle.corpus, .control_client = handle.control_client});
//   Result<ComparisonRecord, std::string> done = co_await std::move(running);
//
// Every outcome is a record with its message; only incomplete candidate coverage fails the run
// ("Optimization candidate coverage is incomplete"). The corpus lock and the control client
// slot's lock are each taken once, for a copy. Replays run one after another. Dropping the
// awaitable cancels the run.

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "cli/benchmark/capture_groups.hpp"
#include "cli/benchmark/comparison_record.hpp"
#include "cli/benchmark/request_replay.hpp"
#include "cli/monitor/capture_corpus.hpp"
#include "common/async/awaitable.hpp"
#include "common/async/clock.hpp"
#include "common/result.hpp"

namespace wexo::benchmark {

inline constexpr std::string_view kCoverageIncomplete = "Optimization candidate coverage is incomplete";
inline constexpr std::string_view kNoCorpusMessage =
    "Comparison completed locally; Dashboard history upload was skipped because no successful request corpus is "
    "available yet.";

struct ComparisonContext {
  std::shared_ptr<cli::CaptureCorpus> corpus;
  std::shared_ptr<control::ControlClientSlot> control_client;             // null: no Dashboard authorization
  async::Clock* clock = nullptr;                                          // the system clock when null
  ResidentMemorySampler resident_memory = sample_process_resident_bytes;  // empty: no memory figures
};

asio::awaitable<Result<ComparisonRecord, std::string>> run_comparison(ComparisonContext context);

// The direct replay of one agent's captures (corpus order) on one candidate: refused without a
// replay when the candidate lacks a capture's kind or does not declare its local execution, else
// failed at the first failed request ("<kind>: <message>"), else the summary of the pass.
asio::awaitable<comparison::CandidateEvaluation> evaluate_candidate(const std::string& agent_key,
                                                                    const std::string& candidate_key,
                                                                    const cli::CorpusProvider& candidate,
                                                                    std::span<const CaptureRef> captures,
                                                                    const ReplayEnvironment& env);

// The coverage of the configured pairs, or kCoverageIncomplete when a pair was not tried.
Result<comparison::CandidateCoverage, std::string> complete_candidate_coverage(
    std::span<const std::string> models, std::span<const comparison::OptimizationAgent> agents,
    std::span<const comparison::CandidateEvaluation> evaluations);

// The combinations to measure: a `Current` one only when every route goes to an explicit local
// candidate, every other kind as offered.
std::vector<optimization::RouteRecommendation> combinations_to_measure(
    std::vector<optimization::RouteRecommendation> offered, const cli::CorpusProviders& providers);

// The passing run with the smallest repeat total median (the first measured on a tie), if any.
std::optional<std::string> recommended_combination(std::span<const comparison::CombinationMeasurement> runs);

}  // namespace wexo::benchmark
