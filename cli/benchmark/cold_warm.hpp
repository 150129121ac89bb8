#pragma once
// Cold and warm verification of a measured route combination served entirely by llama providers:
// the first run must load a model, and the three repeat runs must find the models resident.
//
//   const bool applies = combination_requires_cold_warm(combination, providers);
//   ColdWarmVerdict verdict = verify_cold_warm(applies, first.model_load_observed, repeat_loads);
//
// A run observed a model load when one of its requests reported a `load` stage whose attribute
// "resident" was false.

#include <optional>
#include <span>
#include <string>

#include "cli/monitor/capture_records.hpp"
#include "gateway/optimization/route_recommendations.hpp"

namespace wexo::benchmark {

// True when every route's provider is configured with the provider type "llama" (exactly); a route
// to an unknown provider or another type turns the verification off.
bool combination_requires_cold_warm(const optimization::RouteRecommendation& combination,
                                    const cli::CorpusProviders& providers);

// The outcome for a combination whose four runs all passed. When the verification applies: a
// failure message (and no flags), or both flags true. When it does not: nothing at all.
struct ColdWarmVerdict {
  std::optional<std::string> failure;
  std::optional<bool> first_run_cold;
  std::optional<bool> repeat_runs_resident;

  friend bool operator==(const ColdWarmVerdict&, const ColdWarmVerdict&) = default;
};

ColdWarmVerdict verify_cold_warm(bool applies, bool first_run_loaded, std::span<const bool> repeat_runs_loaded);

}  // namespace wexo::benchmark
