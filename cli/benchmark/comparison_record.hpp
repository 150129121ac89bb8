#pragma once
// ComparisonRecord: what one optimization run produced, shown by the terminal UI and the source of
// the comparison uploaded to the Dashboard history.
//
// The terminal UI reads the coverage counts (configured, tested and passing pairs and models), the
// evaluations (a failed one is excluded, with its reason's ordinal and its message), the measured
// runs (each combination's kind ordinal is its rule), the corpus notes as unavailable captures, the
// two route tables, the project slug, the deployment, the resident model count and the message.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cli/benchmark/agent_labels.hpp"
#include "cli/monitor/capture_records.hpp"
#include "common/uuid.hpp"
#include "gateway/comparison/candidate_coverage.hpp"
#include "gateway/comparison/optimization_records.hpp"

namespace wexo::benchmark {

// A configured provider that is not a local candidate, listed for display.
struct RemoteFallback {
  std::string id;  // the provider key
  std::string name;
  std::vector<std::string> capabilities;  // ascending
  std::vector<std::string> models;        // ascending

  friend bool operator==(const RemoteFallback&, const RemoteFallback&) = default;
};

// One RemoteFallback per provider that is not local, in provider key order.
std::vector<RemoteFallback> remote_fallbacks(const cli::CorpusProviders& providers);

struct ComparisonRecord {
  Uuid id;
  std::uint64_t started_at_ms = 1;
  std::uint64_t completed_at_ms = 1;  // never below started_at_ms
  std::uint64_t monotonic_duration_ms = 0;
  std::vector<std::string> configured_models;  // provider keys of the local candidates, in key order
  std::uint64_t corpus_agents = 0;
  comparison::CandidateCoverage coverage;
  std::vector<comparison::CandidateEvaluation> evaluations;  // direct replay phase order
  std::vector<comparison::CombinationMeasurement> runs;      // measuring order
  std::optional<std::string> recommendation;                 // a run's combination id
  AgentLabels agent_labels;
  std::vector<comparison::OptimizationAgent> agents;
  std::vector<cli::CaptureNote> notes;  // dropped and evicted captures, as the corpus holds them
  std::optional<std::string> backend;
  std::vector<RemoteFallback> remote_fallbacks;
  std::map<std::string, std::string> route_details;  // agent key -> capability kinds " + "
  std::map<std::string, std::string> route_labels;   // agent key -> display label
  bool not_exhaustive = true;
  bool sequential_replay = true;
  std::optional<std::string> project_slug;  // of the matched deployment, set during the upload
  std::optional<std::string> project_name;
  std::optional<std::string> deployment;              // the matched deployment's name, set during the upload
  std::optional<std::uint64_t> resident_model_count;  // loaded model backends, when the run knows them
  bool uploaded = false;
  std::string message;  // the outcome, always set at the end
};

// A record for a comparison starting now over a corpus snapshot (captures in corpus order): its id
// and start time (at least 1), the configured models (local candidates in key order), the agents
// with their labels and route tables, the backend label, the remote providers and the notes.
// Everything measured is left empty.
ComparisonRecord new_comparison_record(const Uuid& id, std::uint64_t started_at_ms,
                                       std::span<const cli::AdmittedCapture> captures,
                                       const cli::CorpusProviders& providers, const cli::CaptureNotes& notes);

// The terminal UI's row of a corpus note: why a route has no capture.
struct UnavailableCapture {
  std::string route_key;  // the agent key, looked up in route_labels
  std::string detail;     // the capability
  std::string candidate;  // the provider that served it
  std::string error;

  friend bool operator==(const UnavailableCapture&, const UnavailableCapture&) = default;
};

std::vector<UnavailableCapture> unavailable_captures(const ComparisonRecord& record);

// The exclusion state of an evaluation as the terminal UI shows it: 2 when it failed, else 0.
inline constexpr std::uint8_t kEvaluationExcluded = 2;
std::uint8_t evaluation_state(const comparison::CandidateEvaluation& evaluation);

}  // namespace wexo::benchmark
