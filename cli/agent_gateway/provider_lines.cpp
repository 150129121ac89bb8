#include "cli/agent_gateway/provider_lines.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "common/log/log.hpp"
#include "gateway/relay/console_output.hpp"

namespace wexo::cli {
namespace {

constexpr std::array<std::string_view, 4> kSupportedTypes = {"llama", "openclaw", "local-whisper", "openai-compatible"};

void print_provider_line(std::string_view key, std::string_view suffix) {
  gateway::console_println(false, fmt::format("  {}{}", key, suffix));
}

void print_unavailable(const gateway::GatewayEnrollmentSettings& settings, std::string_view type,
                       std::string_view label) {
  for (const auto& provider : settings.registry) {
    if (provider.type == type)
      print_provider_line(provider.key, fmt::format(" ({}): unavailable in this Wexo build", label));
  }
}

}  // namespace

bool has_supported_provider(const gateway::GatewayEnrollmentSettings& settings) {
  return std::any_of(settings.registry.begin(), settings.registry.end(), [](const auto& provider) {
    return std::find(kSupportedTypes.begin(), kSupportedTypes.end(), provider.type) != kSupportedTypes.end();
  });
}

void print_provider_registry_summary(const gateway::GatewayEnrollmentSettings& settings) {
  if (settings.registry.empty()) {
    gateway::console_println(false, "  None configured (" + settings.providers_registry_path.string() + ")");
  } else {
    gateway::console_println(
        false, fmt::format("  {} configured; no supported provider is available yet", settings.registry.size()));
  }
}

void print_llama_unavailable(const gateway::GatewayEnrollmentSettings& settings) {
  print_unavailable(settings, "llama", "Llama");
}

void print_local_whisper_unavailable(const gateway::GatewayEnrollmentSettings& settings) {
  print_unavailable(settings, "local-whisper", "Local Whisper");
}

void print_openclaw_provider_line(std::string_view provider_key, const openclaw::OpenClawProbeReport& report) {
  const std::string reason = report.message.value_or("");
  switch (report.status) {
    case openclaw::OpenClawProbeStatus::Online:
      print_provider_line(provider_key,
                          fmt::format(" (OpenClaw): connected at {}:{}", report.endpoint.host, report.endpoint.port));
      return;
    case openclaw::OpenClawProbeStatus::Offline:
      print_provider_line(provider_key, " (OpenClaw): offline");
      log::gateway().debug("OpenClaw provider is offline provider_id={} endpoint={}:{} reason={}", provider_key,
                           report.endpoint.host, report.endpoint.port, reason);
      return;
    case openclaw::OpenClawProbeStatus::Unsupported:
      print_provider_line(provider_key, " (OpenClaw): needs configuration");
      log::gateway().debug("OpenClaw provider configuration is unsupported provider_id={} reason={}", provider_key,
                           reason);
      return;
  }
}

void print_openai_compatible_config_problem(std::string_view provider_key, std::string_view problem) {
  print_provider_line(provider_key, fmt::format(" (OpenAI-compatible): needs configuration: {}", problem));
}

void print_openai_compatible_provider_line(std::string_view provider_key,
                                           const std::optional<std::string>& probe_error) {
  if (!probe_error) {
    print_provider_line(provider_key, " (OpenAI-compatible): connected");
    return;
  }
  print_provider_line(provider_key, " (OpenAI-compatible): offline");
  log::gateway().debug("OpenAI-compatible provider is offline provider_id={} reason={}", provider_key, *probe_error);
}

}  // namespace wexo::cli
