#include "cli/benchmark/comparison_record.hpp"

namespace wexo::benchmark {

std::vector<RemoteFallback> remote_fallbacks(const cli::CorpusProviders& providers) {
  std::vector<RemoteFallback> fallbacks;
  for (const auto& [key, provider] : providers) {
    if (provider.local) continue;
    fallbacks.push_back(RemoteFallback{key, provider.name,
                                       {provider.capabilities.begin(), provider.capabilities.end()},
                                       {provider.models.begin(), provider.models.end()}});
  }
  return fallbacks;
}

std::vector<UnavailableCapture> unavailable_captures(const ComparisonRecord& record) {
  std::vector<UnavailableCapture> rows;
  for (const cli::CaptureNote& note : record.notes) {
    rows.push_back(UnavailableCapture{note.route_agent_id, note.capability, note.detail, note.message});
  }
  return rows;
}

std::uint8_t evaluation_state(const comparison::CandidateEvaluation& evaluation) {
  return evaluation.passed() ? 0 : kEvaluationExcluded;
}

}  // namespace wexo::benchmark
