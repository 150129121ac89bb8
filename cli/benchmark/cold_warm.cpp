#include "cli/benchmark/cold_warm.hpp"

#include <algorithm>

namespace wexo::benchmark {

bool combination_requires_cold_warm(const optimization::RouteRecommendation& combination,
                                    const cli::CorpusProviders& providers) {
  return std::all_of(combination.routes.begin(), combination.routes.end(), [&](const auto& route) {
    const auto provider = providers.find(route.second);
    return provider != providers.end() && provider->second.provider_type == "llama";
  });
}

ColdWarmVerdict verify_cold_warm(bool applies, bool first_run_loaded, std::span<const bool> repeat_runs_loaded) {
  if (!applies) return {};
  if (!first_run_loaded) return {.failure = "cold verification failed: the first run did not observe a model load"};
  if (std::find(repeat_runs_loaded.begin(), repeat_runs_loaded.end(), true) != repeat_runs_loaded.end()) {
    return {.failure = "warm verification failed: a repeat run reloaded a model"};
  }
  return {.first_run_cold = true, .repeat_runs_resident = true};
}

}  // namespace wexo::benchmark
