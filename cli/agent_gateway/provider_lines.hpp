#pragma once
// The console lines that say how each provider of the registry fared in its readiness check, the
// summary line of a registry without any provider this program supports, and the DEBUG events
// (target wexo::gateway, fields provider_id and reason) that say why a provider is unusable.
//
// Every line is two spaces, the provider's key, a suffix, and a line feed on standard output:
//   "  oc (OpenClaw): connected at 127.0.0.1:18789"     "  llm (OpenAI-compatible): offline"
// Nothing here fails; the probes themselves are made by the caller, one after another.

#include <optional>
#include <string>
#include <string_view>

#include "gateway/enrollment_settings.hpp"
#include "gateway/openclaw/health_probe.hpp"

namespace wexo::cli {

// Whether any registry entry has the type "llama", "openclaw", "local-whisper" or
// "openai-compatible" (exact, case-sensitive).
bool has_supported_provider(const gateway::GatewayEnrollmentSettings& settings);

// "  None configured (<registry path>)" for an empty registry, else "  <N> configured; no supported
// provider is available yet".
void print_provider_registry_summary(const gateway::GatewayEnrollmentSettings& settings);

// " (Llama): unavailable in this Wexo build" for every "llama" entry, in registry order.
void print_llama_unavailable(const gateway::GatewayEnrollmentSettings& settings);
// " (Local Whisper): unavailable in this Wexo build" for every "local-whisper" entry.
void print_local_whisper_unavailable(const gateway::GatewayEnrollmentSettings& settings);

// " (OpenClaw): connected at <host>:<port>", " (OpenClaw): offline" (DEBUG "OpenClaw provider is
// offline" with endpoint and reason) or " (OpenClaw): needs configuration" (DEBUG "OpenClaw provider
// configuration is unsupported" with reason).
void print_openclaw_provider_line(std::string_view provider_key, const openclaw::OpenClawProbeReport& report);

// " (OpenAI-compatible): connected" without a probe error, else " (OpenAI-compatible): offline" and
// DEBUG "OpenAI-compatible provider is offline" with the error as reason.
// " (OpenAI-compatible): needs configuration: <problem>": the entry cannot serve as written.
void print_openai_compatible_config_problem(std::string_view provider_key, std::string_view problem);

void print_openai_compatible_provider_line(std::string_view provider_key,
                                           const std::optional<std::string>& probe_error);

}  // namespace wexo::cli
