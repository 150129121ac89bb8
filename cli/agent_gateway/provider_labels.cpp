#include "cli/agent_gateway/provider_labels.hpp"

#include <algorithm>
#include <optional>
#include <string_view>

#include "common/text/printable.hpp"
#include "common/text/unicode.hpp"

namespace wexo::cli {
namespace {

constexpr std::size_t kMaxLabelBytes = 48;

std::optional<std::string_view> string_member(const Json& metadata, const char* name) {
  if (!metadata.is_object()) return std::nullopt;
  const auto found = metadata.find(name);
  if (found == metadata.end() || !found->is_string()) return std::nullopt;
  return std::string_view(found->get_ref<const std::string&>());
}

std::string_view kind_label(const Json& metadata) {
  const auto local_type = string_member(metadata, "localProviderType");
  if (local_type == "llama") return "llama.cpp";
  if (local_type == "openclaw") return "OpenClaw";
  if (local_type == "local-whisper") return "whisper.cpp";
  if (local_type == "openai-compatible") {
    return string_member(metadata, "executionLocation") == "local" ? "OpenAI-compatible (local)"
                                                                   : "OpenAI-compatible (remote)";
  }
  const auto provider_type = string_member(metadata, "providerType");
  if (!provider_type) return "unknown";
  if (*provider_type == "openclaw") return "OpenClaw";
  return *provider_type;
}

}  // namespace

std::vector<std::string> runtime_provider_labels(std::span<const protocol::AgentDescriptor> descriptors) {
  std::vector<std::string> labels;
  for (const auto& descriptor : descriptors) {
    const std::string_view label = trim_whitespace(kind_label(descriptor.metadata));
    if (!is_printable_text(label, 1, kMaxLabelBytes)) continue;
    if (std::find(labels.begin(), labels.end(), label) != labels.end()) continue;
    labels.emplace_back(label);
  }
  return labels;
}

}  // namespace wexo::cli
