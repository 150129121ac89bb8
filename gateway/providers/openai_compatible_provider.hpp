#pragma once
// "openai-compatible" entries of providers.json as in-process providers of the Agent Gateway: the
// models of the entry's `config`, the rule deciding whether an entry is announced, the agent that
// describes it to the Server, and the table of (provider key, capability) -> model the session uses.
//
// `config` keys: "chatModel" (else "model"), "embeddingModel" (else "embModel"), each a string used
// trimmed when not blank; "executionLocation" ("remote" or "local"); "inputModalities" (a non-empty
// array of non-blank strings; default ["text","image"] with chat, else ["text"]).

#include "common/result.hpp"
#include "gateway/protocol/handshake.hpp"
#include "gateway/providers/in_process_provider.hpp"
#include "gateway/providers_file.hpp"
#include "gateway/telemetry/embedded_telemetry.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace wexo::gateway {

struct AnnouncedProvider {
  std::shared_ptr<InProcessProvider> provider;
  protocol::AgentDescriptor descriptor;
};

// Announced when the probe succeeded (`probe_error` none); after a failed probe only when the URL is
// loopback and "executionLocation" is not "remote". A build failure is logged (redacted) and
// announces nothing.
std::optional<AnnouncedProvider> advertise_openai_compatible_provider(AgentProviderDefinition definition,
                                                                      const std::optional<std::string>& probe_error);

// The HTTP model provider with its "chat" and "embedding" capabilities, wrapped as an in-process
// provider, and its agent descriptor; or the first failure's text.
Result<AnnouncedProvider, std::string> build_openai_compatible_provider(const AgentProviderDefinition& definition);

// Why the entry cannot serve at all, whatever its server answers: the failure of
// build_openai_compatible_provider ("OpenAI-compatible provider <key> requires config.chatModel or
// config.embeddingModel", ...); none when it builds.
std::optional<std::string> openai_compatible_config_problem(const AgentProviderDefinition& definition);

// From the agents' metadata: provider key ("providerKey" trimmed, else the agent id) and each
// non-blank string of "models"; the first agent to name a pair wins.
telemetry::ProviderModelIndex provider_model_table(const std::vector<protocol::AgentDescriptor>& agents);

}  // namespace wexo::gateway
