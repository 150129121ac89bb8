/*
 * Builds the record a comparison starts from and the small views a display reads back out of it.
 * new_comparison_record derives its tables from one set of captures, providers and notes, so
 * models, agents and labels agree with each other. Nothing here awaits or locks; the caller fills
 * in the measurements later.
 */
#include "cli/benchmark/comparison_record.hpp"

#include <algorithm>

#include "cli/benchmark/capture_groups.hpp"

namespace wexo::benchmark {

std::vector<RemoteFallback> remote_fallbacks(const cli::CorpusProviders& providers) {
  std::vector<RemoteFallback> fallbacks;
  for (const auto& [key, provider] : providers) {
    if (provider.local) continue;
    fallbacks.push_back(RemoteFallback{key,
                                       provider.name,
                                       {provider.capabilities.begin(), provider.capabilities.end()},
                                       {provider.models.begin(), provider.models.end()}});
  }
  return fallbacks;
}

ComparisonRecord new_comparison_record(const Uuid& id, std::uint64_t started_at_ms,
                                       std::span<const cli::AdmittedCapture> captures,
                                       const cli::CorpusProviders& providers, const cli::CaptureNotes& notes) {
  ComparisonRecord record;
  record.id = id;
  // A start of 0 becomes 1, and the end starts out equal to it, so a record that is never
  // completed still has an end no earlier than its start.
  record.started_at_ms = std::max<std::uint64_t>(started_at_ms, 1);
  record.completed_at_ms = record.started_at_ms;
  for (const auto& [key, provider] : providers) {
    if (provider.local) record.configured_models.push_back(key);
  }
  record.agents = optimization_agents(group_captures_by_agent(captures));
  record.corpus_agents = record.agents.size();
  record.agent_labels = build_agent_labels(captures);
  // Both route tables read agent_labels, which must therefore be filled first.
  record.route_details = agent_detail_table(record.agent_labels);
  record.route_labels = agent_display_table(record.agent_labels, captures, providers);
  record.backend = join_backend_label(providers);
  record.remote_fallbacks = remote_fallbacks(providers);
  for (const auto& [key, note] : notes) record.notes.push_back(note);
  return record;
}

std::vector<UnavailableCapture> unavailable_captures(const ComparisonRecord& record) {
  std::vector<UnavailableCapture> rows;
  for (const cli::CaptureNote& note : record.notes) {
    // The columns shift here: the row's detail takes the note's capability, and its candidate
    // takes the note's detail.
    rows.push_back(UnavailableCapture{note.route_agent_id, note.capability, note.detail, note.message});
  }
  return rows;
}

std::uint8_t evaluation_state(const comparison::CandidateEvaluation& evaluation) {
  return evaluation.passed() ? 0 : kEvaluationExcluded;
}

}  // namespace wexo::benchmark
