#include "cli/benchmark/agent_labels.hpp"

#include <fmt/format.h>

#include "cli/benchmark/bounded_text.hpp"
#include "cli/benchmark/json_lookup.hpp"
#include "common/text/utf8_length.hpp"
#include "gateway/telemetry/provider_error_redaction.hpp"

namespace wexo::benchmark {
namespace {

constexpr std::size_t kAgentLabelBytes = 88;
constexpr std::size_t kCapabilityBytes = 32;
constexpr std::size_t kDisplayBytes = 128;

// The text collapsed to the label size, when something is left and redaction would not touch it.
std::optional<std::string> acceptable_label(std::string_view text) {
  auto collapsed = collapse_whitespace_bounded(text, kAgentLabelBytes);
  if (!collapsed || telemetry::redact_provider_error(*collapsed) != *collapsed) return std::nullopt;
  return collapsed;
}

std::string label_of(const cli::AdmittedCapture& capture) {
  const Json* attributes = capture.attributes ? capture.attributes.get() : nullptr;
  for (const std::string_view name : {"agentName", "profileName", "profileSlug"}) {
    const Json* value = attributes ? json_member(*attributes, name) : nullptr;
    if (!value || !value->is_string()) continue;
    if (auto accepted = acceptable_label(value->get_ref<const std::string&>())) return *accepted;
    break;
  }
  if (auto accepted = acceptable_label(capture.extra)) return *accepted;
  return fmt::format("Agent {}", utf8_prefix(capture.route_agent_id, 8));
}

std::string_view backend_name(const std::string& type) {
  if (type == "llama") return "llama.cpp";
  if (type == "local-whisper") return "whisper.cpp";
  if (type == "openai-compatible") return "local OpenAI-compatible";
  return type;
}

}  // namespace

AgentLabels build_agent_labels(std::span<const cli::AdmittedCapture> captures) {
  AgentLabels labels;
  for (const cli::AdmittedCapture& capture : captures) {
    auto [entry, added] = labels.try_emplace(capture.route_agent_id);
    if (added) entry->second.label = label_of(capture);
    entry->second.capabilities.insert(
        collapse_whitespace_bounded(capture.capability, kCapabilityBytes).value_or("unknown"));
  }
  return labels;
}

std::string agent_display_label(std::string_view label, const std::set<std::string>& models) {
  const std::string text = fmt::format("{} \u00b7 {}", label, fmt::join(models, " + "));
  return collapse_whitespace_bounded(text, kDisplayBytes).value_or(std::string());
}

std::map<std::string, std::string> agent_display_table(const AgentLabels& labels,
                                                       std::span<const cli::AdmittedCapture> captures,
                                                       const cli::CorpusProviders& providers) {
  std::map<std::string, std::set<std::string>> models;
  for (const cli::AdmittedCapture& capture : captures) {
    std::set<std::string>& served = models[capture.route_agent_id];
    if (const auto provider = providers.find(capture.detail); provider != providers.end()) {
      served.insert(provider->second.models.begin(), provider->second.models.end());
    }
  }
  std::map<std::string, std::string> table;
  for (const auto& [key, label] : labels) table[key] = agent_display_label(label.label, models[key]);
  return table;
}

std::map<std::string, std::string> agent_detail_table(const AgentLabels& labels) {
  std::map<std::string, std::string> table;
  for (const auto& [key, label] : labels) table[key] = fmt::format("{}", fmt::join(label.capabilities, " + "));
  return table;
}

std::optional<std::string> join_backend_label(const cli::CorpusProviders& providers) {
  std::set<std::string> names;
  for (const auto& [key, provider] : providers) {
    if (provider.local && provider.provider_type) names.emplace(backend_name(*provider.provider_type));
  }
  return collapse_whitespace_bounded(fmt::format("{}", fmt::join(names, " + ")), kDisplayBytes);
}

}  // namespace wexo::benchmark
