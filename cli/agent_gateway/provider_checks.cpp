#include "cli/agent_gateway/provider_checks.hpp"

#include <optional>

#include "cli/agent_gateway/provider_lines.hpp"
#include "common/log/log.hpp"
#include "gateway/openclaw/agent_discovery.hpp"
#include "gateway/openclaw/health_probe.hpp"
#include "gateway/provider_type_filters.hpp"
#include "gateway/providers/openai_compatible_provider.hpp"
#include "gateway/providers/openclaw_provider.hpp"
#include "gateway/relay/console_output.hpp"
#include "gateway/telemetry/provider_error_redaction.hpp"
#include "runtime/providers/provider_discovery.hpp"

namespace wexo::cli {
namespace {

void println(bool console, std::string_view text) { gateway::console_println(!console, text); }

asio::awaitable<void> check_openai_compatible(const gateway::ResolvedAgentProvider& entry, bool console,
                                              CheckedProviders& checked) {
  auto probing = runtime::probe_provider_models(entry.url, entry.token);
  const Result<void, std::string> probed = co_await std::move(probing);
  const std::optional<std::string> probe_error = probed ? std::nullopt : std::optional<std::string>(probed.error());
  gateway::AgentProviderDefinition definition = provider_definition(entry);
  const std::optional<std::string> problem = gateway::openai_compatible_config_problem(definition);
  if (console && problem) print_openai_compatible_config_problem(entry.key, telemetry::redact_provider_error(*problem));
  if (console && !problem) print_openai_compatible_provider_line(entry.key, probe_error);
  auto announced = gateway::advertise_openai_compatible_provider(std::move(definition), probe_error);
  if (!announced) {
    if (problem) checked.problems.push_back(telemetry::redact_provider_error(*problem));
    co_return;
  }
  checked.providers.push_back(std::move(announced->provider));
  checked.agents.push_back(std::move(announced->descriptor));
}

asio::awaitable<void> check_openclaw(const gateway::ResolvedAgentProvider& entry, bool console,
                                     CheckedProviders& checked) {
  auto probing = openclaw::check_openclaw_health(entry.url);
  const openclaw::OpenClawProbeReport report = co_await std::move(probing);
  if (console) print_openclaw_provider_line(entry.key, report);
  if (report.status != openclaw::OpenClawProbeStatus::Online) co_return;
  auto discovering = openclaw::discover_openclaw_agents(report.endpoint, entry.token);
  auto discovered = co_await std::move(discovering);
  if (!discovered) {
    log::gateway().warn("OpenClaw provider agent discovery is unavailable provider_id={} error={}", entry.key,
                        telemetry::redact_provider_error(discovered.error()));
    co_return;
  }
  mark_agents_with_provider(*discovered, entry);
  for (protocol::AgentDescriptor& agent : *discovered) checked.agents.push_back(std::move(agent));
  checked.providers.push_back(gateway::OpenClawProvider::create(entry.key, report.endpoint, entry.token));
}

}  // namespace

void mark_agents_with_provider(std::vector<protocol::AgentDescriptor>& agents,
                               const gateway::ResolvedAgentProvider& entry) {
  for (protocol::AgentDescriptor& agent : agents) {
    if (!agent.metadata.is_object()) agent.metadata = Json::object();
    agent.metadata["providerKey"] = entry.key;
    agent.metadata["providerType"] = entry.type;
  }
}

gateway::AgentProviderDefinition provider_definition(const gateway::ResolvedAgentProvider& entry) {
  gateway::AgentProviderDefinition definition;
  definition.key = entry.key;
  definition.name = entry.name;
  definition.type = entry.type;
  definition.url = entry.url;
  definition.enabled = true;
  if (entry.token) definition.auth = gateway::AgentProviderAuthDefinition{entry.token, std::nullopt};
  definition.config = entry.config;
  return definition;
}

asio::awaitable<Result<CheckedProviders, std::string>> check_gateway_providers(
    const gateway::GatewayEnrollmentSettings& settings, bool console) {
  const auto& entries = settings.providers;
  const auto openclaw_entries = gateway::providers_of_type(entries, "openclaw");
  const auto llama_entries = gateway::llama_providers(entries);
  const auto whisper_entries = gateway::local_whisper_providers(entries);
  const auto openai_entries = gateway::openai_compatible_providers(entries);

  println(console, "");
  println(console, "Providers");
  // Disabled entries are entries too: "None configured" is for an empty registry only.
  if (settings.registry.empty())
    println(console, "  None configured (" + settings.providers_registry_path.string() + ")");

  CheckedProviders checked;
  checked.supported =
      !openclaw_entries.empty() || !llama_entries.empty() || !whisper_entries.empty() || !openai_entries.empty();
  if (!llama_entries.empty()) {
    co_return unexpected("llama provider " + llama_entries.front().key +
                         " requires a Wexo build with the local-llama feature");
  }
  if (!whisper_entries.empty()) {
    co_return unexpected("local-whisper provider " + whisper_entries.front().key +
                         " requires a Wexo build with the local-whisper feature");
  }
  for (const gateway::ResolvedAgentProvider& entry : openai_entries) {
    auto checking = check_openai_compatible(entry, console, checked);
    co_await std::move(checking);
  }
  for (const gateway::ResolvedAgentProvider& entry : openclaw_entries) {
    auto checking = check_openclaw(entry, console, checked);
    co_await std::move(checking);
  }
  co_return checked;
}

}  // namespace wexo::cli
