#pragma once
// The names a comparison shows and uploads for its agents and its backend.
//
//   AgentLabels labels = build_agent_labels(captures);            // captures in corpus order
//   auto route_labels = agent_display_table(labels, captures, providers);   // "Support bot · llama + qwen"
//   auto backend = join_backend_label(providers);                  // "llama.cpp + whisper.cpp"

#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "cli/monitor/capture_records.hpp"

namespace wexo::benchmark {

struct AgentLabel {
  std::string label;
  std::set<std::string> capabilities;  // the kinds of its captures

  friend bool operator==(const AgentLabel&, const AgentLabel&) = default;
};

using AgentLabels = std::map<std::string, AgentLabel>;  // by agent key

// The label comes from an agent's first capture: the first of the attributes "agentName",
// "profileName" and "profileSlug" that is a string, else the capture's agent name, else "Agent "
// and the first 8 characters of the key. A text is taken collapsed to 88 bytes, and only when
// something is left and it names no credential. Capability kinds are collapsed to 32 bytes
// ("unknown" when blank).
AgentLabels build_agent_labels(std::span<const cli::AdmittedCapture> captures);

// "<label> · <model names, sorted, joined with " + ">", collapsed to 128 bytes.
std::string agent_display_label(std::string_view label, const std::set<std::string>& models);

// Agent key -> display label, the models being those of the providers that served the agent's
// captures live.
std::map<std::string, std::string> agent_display_table(const AgentLabels& labels,
                                                       std::span<const cli::AdmittedCapture> captures,
                                                       const cli::CorpusProviders& providers);

// Agent key -> its capability kinds joined with " + ".
std::map<std::string, std::string> agent_detail_table(const AgentLabels& labels);

// The display names of the local candidates' provider types ("llama" is "llama.cpp",
// "local-whisper" "whisper.cpp", "openai-compatible" "local OpenAI-compatible", others as they
// are), distinct, sorted, joined with " + " and collapsed to 128 bytes; none when there is none.
std::optional<std::string> join_backend_label(const cli::CorpusProviders& providers);

}  // namespace wexo::benchmark
