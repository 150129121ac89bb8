#pragma once
// The local Agent Gateway's section of --status and --doctor: its state folder, its runtime line,
// one line per provider of its registry with a live check of the OpenAI-compatible and OpenClaw
// providers, its stored session, and for the doctor the agents each answering OpenClaw Gateway
// offers. Lines go to standard output one after another; providers are checked one at a time.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/async/awaitable.hpp"
#include "common/result.hpp"
#include "gateway/enrollment_settings.hpp"
#include "gateway/openclaw/health_probe.hpp"

namespace wexo::cli {

// One line of a report on standard output.
void print_report_line(std::string_view text);

using OpenClawCheck = std::pair<gateway::ResolvedAgentProvider, openclaw::OpenClawProbeReport>;

// For each "openai-compatible" provider in registry order: probe_provider_models with its URL and
// token, then its line.
asio::awaitable<void> check_openai_compatible_providers(const gateway::GatewayEnrollmentSettings& settings);

// For each "openclaw" provider in registry order: check_openclaw_health of its URL, then its line;
// the providers with their reports.
asio::awaitable<std::vector<OpenClawCheck>> check_openclaw_providers(
    const gateway::GatewayEnrollmentSettings& settings);

// "Wexo Agent Gateway status", "State: <home>", the runtime line, "", "Providers", the registry
// summary when no supported provider is configured, the llama and local-whisper lines, the
// OpenAI-compatible and OpenClaw checks, then the stored session of `profile` and, while a gateway of
// that profile runs, its last connection status ("Relay: degraded: <why>"). The runtime line's and
// the session's errors end the section.
asio::awaitable<Result<void, std::string>> print_gateway_status(const gateway::GatewayEnrollmentSettings& settings,
                                                                std::string_view profile);

// The same headed "Wexo Agent Gateway doctor" and "State directory: <home>", followed by one line
// per OpenClaw provider: "ready (<n> agents)" or "unavailable (<error>)" after an agent discovery
// of an answering Gateway, the advice to start an offline one, or to use a loopback URL.
asio::awaitable<Result<void, std::string>> print_gateway_doctor(const gateway::GatewayEnrollmentSettings& settings,
                                                                std::string_view profile);

}  // namespace wexo::cli
