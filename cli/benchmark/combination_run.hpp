#pragma once
// One run of a route combination: the whole captured corpus replayed once, each capture on the
// provider its agent is routed to, one request at a time.
//
//   if (auto refused = check_combination_routes(combination, providers, captures)) { ... }
//   ReplayMeasurement run = co_await replay_combination_run(combination, providers, captures, env);
//
// The run's figures are the sums over its requests (elapsed, time to first token, decode time
// and output tokens of the requests that report both), the largest peak memory and whether any
// request loaded a model. The first failed request ends the run with its failure.

#include <optional>
#include <span>

#include "cli/benchmark/replay_measurement.hpp"
#include "cli/benchmark/request_replay.hpp"
#include "cli/monitor/capture_records.hpp"
#include "common/async/awaitable.hpp"
#include "gateway/optimization/route_recommendations.hpp"

namespace wexo::benchmark {

// Every capture (in corpus order) must have a route to a configured, explicitly local provider
// that declares local execution of the capture's kind and supports it; the first capture that
// does not gives the failure.
std::optional<comparison::RunFailure> check_combination_routes(const optimization::RouteRecommendation& combination,
                                                               const cli::CorpusProviders& providers,
                                                               std::span<const cli::AdmittedCapture> captures);

asio::awaitable<ReplayMeasurement> replay_combination_run(const optimization::RouteRecommendation& combination,
                                                          const cli::CorpusProviders& providers,
                                                          std::span<const cli::AdmittedCapture> captures,
                                                          const ReplayEnvironment& env);

}  // namespace wexo::benchmark
