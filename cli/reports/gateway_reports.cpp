/*
 * Prints the gateway section of the status and doctor reports line by line, making the live
 * provider checks on the way. Both reports start with the same head, which hands back the OpenClaw
 * checks: status drops them and adds the live connection line, while the doctor goes through them
 * again to discover agents. Each check is awaited before the next begins, so lines keep registry
 * order. A failed provider check shows in that provider's line and does not stop the report.
 */
#include "cli/reports/gateway_reports.hpp"

#include <fmt/format.h>

#include "cli/agent_gateway/gateway_status_file.hpp"
#include "cli/agent_gateway/provider_checks.hpp"
#include "cli/agent_gateway/provider_lines.hpp"
#include "cli/agent_gateway/session_lines.hpp"
#include "gateway/openclaw/agent_discovery.hpp"
#include "gateway/providers/openai_compatible_provider.hpp"
#include "gateway/relay/console_output.hpp"
#include "gateway/telemetry/provider_error_redaction.hpp"
#include "runtime/providers/provider_discovery.hpp"

namespace wexo::cli {
namespace {

// The section up to and including the provider checks.
asio::awaitable<Result<std::vector<OpenClawCheck>, std::string>> print_section_head(
    const gateway::GatewayEnrollmentSettings& settings, std::string_view title, std::string_view state_label) {
  print_report_line(title);
  print_report_line(fmt::format("{}{}", state_label, settings.home_dir.string()));
  // A failure here ends the section before any provider is checked, with the title and state
  // folder already printed.
  if (auto runtime = print_runtime_line(settings); !runtime) co_return unexpected(std::move(runtime).error());
  print_report_line("");
  print_report_line("Providers");
  if (settings.registry.empty() || !has_supported_provider(settings)) print_provider_registry_summary(settings);
  print_llama_unavailable(settings);
  print_local_whisper_unavailable(settings);
  co_await check_openai_compatible_providers(settings);
  // Creating the awaitable starts nothing; it runs when awaited, and as a move-only object it has
  // to be moved into the co_await. It refers to settings across suspensions, so the caller must
  // keep them alive until the section is done.
  auto checking = check_openclaw_providers(settings);
  co_return co_await std::move(checking);
}

// Only an online report leads to a second request, and "ready" depends on that agent listing
// succeeding, not on the earlier health check alone. An empty list still counts as ready, with 0
// agents.
asio::awaitable<void> print_openclaw_readiness(const OpenClawCheck& check) {
  const auto& [provider, report] = check;
  switch (report.status) {
    case openclaw::OpenClawProbeStatus::Online: {
      // The endpoint is the one the health check reported, not the provider's configured URL.
      auto discovering = openclaw::discover_openclaw_agents(report.endpoint, provider.token);
      auto agents = co_await std::move(discovering);
      if (agents) {
        print_report_line(fmt::format("OpenClaw provider {}: ready ({} agents)", provider.key, agents->size()));
      } else {
        print_report_line(fmt::format("OpenClaw provider {}: unavailable ({})", provider.key, agents.error()));
      }
      break;
    }
    case openclaw::OpenClawProbeStatus::Offline:
      print_report_line(fmt::format("OpenClaw provider {}: start its Gateway on loopback.", provider.key));
      break;
    case openclaw::OpenClawProbeStatus::Unsupported:
      print_report_line(
          fmt::format("OpenClaw provider {}: use a loopback URL such as http://127.0.0.1:18789", provider.key));
      break;
  }
}

}  // namespace

void print_report_line(std::string_view text) { gateway::console_println(false, text); }

asio::awaitable<void> check_openai_compatible_providers(const gateway::GatewayEnrollmentSettings& settings) {
  for (const gateway::ResolvedAgentProvider& provider : settings.registry) {
    if (provider.type != "openai-compatible") continue;
    auto probing = runtime::probe_provider_models(provider.url, provider.token);
    const Result<void, std::string> probed = co_await std::move(probing);
    // An entry its server answers for may still be unusable as written (no model named).
    if (auto problem = gateway::openai_compatible_config_problem(provider_definition(provider))) {
      // A configuration problem takes precedence over the probe's result, whether that succeeded
      // or failed, and the continue keeps the provider from getting a second line.
      print_openai_compatible_config_problem(provider.key, telemetry::redact_provider_error(*problem));
      continue;
    }
    // An empty optional means that the probe succeeded; otherwise it carries the reason.
    print_openai_compatible_provider_line(provider.key,
                                          probed ? std::nullopt : std::optional<std::string>(probed.error()));
  }
}

asio::awaitable<std::vector<OpenClawCheck>> check_openclaw_providers(
    const gateway::GatewayEnrollmentSettings& settings) {
  std::vector<OpenClawCheck> checks;
  for (const gateway::ResolvedAgentProvider& provider : settings.registry) {
    if (provider.type != "openclaw") continue;
    auto probing = openclaw::check_openclaw_health(provider.url);
    openclaw::OpenClawProbeReport report = co_await std::move(probing);
    // Printing has to come first, because the report is moved into the list below. The provider is
    // copied there, so a check stays usable apart from the registry.
    print_openclaw_provider_line(provider.key, report);
    checks.emplace_back(provider, std::move(report));
  }
  co_return checks;
}

asio::awaitable<Result<void, std::string>> print_gateway_status(const gateway::GatewayEnrollmentSettings& settings,
                                                                std::string_view profile) {
  auto heading = print_section_head(settings, "Wexo Agent Gateway status", "State: ");
  auto checked = co_await std::move(heading);
  // Only success matters here: the head has already printed the checks, and status has no further
  // use for them.
  if (!checked) co_return unexpected(std::move(checked).error());
  auto session = print_stored_session_status(settings, profile);
  if (!session) co_return session;
  // The live line is an extra: without a live status the report still succeeds and ends with the
  // stored session.
  if (auto live = read_gateway_live_status(settings.home_dir, profile)) {
    print_report_line(gateway_live_status_line(*live));
  }
  co_return session;
}

asio::awaitable<Result<void, std::string>> print_gateway_doctor(const gateway::GatewayEnrollmentSettings& settings,
                                                                std::string_view profile) {
  auto heading = print_section_head(settings, "Wexo Agent Gateway doctor", "State directory: ");
  auto checked = co_await std::move(heading);
  if (!checked) co_return unexpected(std::move(checked).error());
  if (auto session = print_stored_session_status(settings, profile); !session) {
    co_return unexpected(std::move(session).error());
  }
  // The providers were probed in the head, so this adds a second line for each OpenClaw one, after
  // the session. The vector lives in this frame, which keeps the reference given to each awaited
  // call valid.
  for (const OpenClawCheck& check : *checked) co_await print_openclaw_readiness(check);
  co_return Result<void, std::string>();
}

}  // namespace wexo::cli
