#include "cli/benchmark/combination_run.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include <fmt/format.h>

namespace wexo::benchmark {
namespace {

using comparison::RunFailure;
using comparison::RunFailureReason;

// The provider entry the capture's agent is routed to, or why there is none.
struct RouteTarget {
  const cli::CorpusProvider* provider = nullptr;
  std::optional<RunFailure> failure;
};

RouteTarget route_target(const optimization::RouteRecommendation& combination, const cli::CorpusProviders& providers,
                         const cli::AdmittedCapture& capture) {
  const auto route = combination.routes.find(capture.route_agent_id);
  if (route == combination.routes.end()) {
    return {nullptr, RunFailure{fmt::format("{} has no route in {}", capture.route_agent_id, combination.label),
                                RunFailureReason::Unavailable}};
  }
  const auto provider = providers.find(route->second);
  if (provider == providers.end()) {
    return {nullptr, RunFailure{fmt::format("configured provider {} is unavailable", route->second),
                                RunFailureReason::Unavailable}};
  }
  return {&provider->second, std::nullopt};
}

}  // namespace

std::optional<RunFailure> check_combination_routes(const optimization::RouteRecommendation& combination,
                                                   const cli::CorpusProviders& providers,
                                                   std::span<const cli::AdmittedCapture> captures) {
  for (const cli::AdmittedCapture& capture : captures) {
    RouteTarget target = route_target(combination, providers, capture);
    if (target.failure) return std::move(target.failure);
    const std::string& key = combination.routes.at(capture.route_agent_id);
    const cli::CorpusProvider& provider = *target.provider;
    if (!provider.local) {
      return RunFailure{
          fmt::format("direct replay excluded provider {}: only explicit local llama and local-whisper providers are "
                      "replayed",
                      key),
          RunFailureReason::Unavailable};
    }
    if (!provider.local_capabilities.contains(capture.capability)) {
      return RunFailure{fmt::format("direct replay excluded provider {} for {}: only declared local chat/embedding or "
                                    "local transcription execution is replayed",
                                    key, capture.capability),
                        RunFailureReason::Unavailable};
    }
    if (!provider.replay_capabilities.contains(capture.capability)) {
      return RunFailure{fmt::format("provider {} does not support {}", key, capture.capability),
                        RunFailureReason::CapabilityMismatch};
    }
  }
  return std::nullopt;
}

asio::awaitable<ReplayMeasurement> replay_combination_run(const optimization::RouteRecommendation& combination,
                                                          const cli::CorpusProviders& providers,
                                                          std::span<const cli::AdmittedCapture> captures,
                                                          const ReplayEnvironment& env) {
  if (auto refused = check_combination_routes(combination, providers, captures)) {
    co_return ReplayMeasurement{std::move(*refused)};
  }
  ReplayFigures run;
  for (const cli::AdmittedCapture& capture : captures) {
    RouteTarget target = route_target(combination, providers, capture);
    if (target.failure) co_return ReplayMeasurement{std::move(*target.failure)};
    auto replaying = replay_request(target.provider->provider, capture, env);
    ReplayMeasurement request = co_await std::move(replaying);
    const ReplayFigures* figures = request.figures();
    if (!figures) co_return request;
    run.elapsed_ms = saturating_add(run.elapsed_ms, figures->elapsed_ms);
    if (figures->ttft_ms) run.ttft_ms = saturating_add(run.ttft_ms.value_or(0), *figures->ttft_ms);
    if (figures->decode_ms && figures->output_tokens) {
      run.decode_ms = saturating_add(run.decode_ms.value_or(0), *figures->decode_ms);
      run.output_tokens = saturating_add(run.output_tokens.value_or(0), *figures->output_tokens);
    }
    if (figures->peak_rss_bytes)
      run.peak_rss_bytes = std::max(run.peak_rss_bytes.value_or(0), *figures->peak_rss_bytes);
    if (figures->model_load_observed) run.model_load_observed = true;
  }
  co_return ReplayMeasurement{run};
}

}  // namespace wexo::benchmark
