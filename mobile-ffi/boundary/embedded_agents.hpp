#pragma once
// What the in-app gateway builds from the manifest it serves, once per start: one
// EmbeddedRuntimeAgentProvider per provider requirement, the agent descriptors it announces and the
// model table of those descriptors.
//
// A descriptor's metadata is the agent's metadata object (another kind starts empty) with
// providerKey (the agent's provider), providerType "wexo-runtime", capabilities (the agent's) and,
// when the manifest requires that provider, localProviderType, providerSettings,
// providerResources and providerCapabilities from the requirement; these replace the agent's own.
//
// The model table maps (provider key, capability) to a model: the provider key is the metadata's
// string providerKey (else the descriptor id); for every string in its capabilities array the
// model is models.<capability> when a string, else the string `model`; without either the
// capability has no entry. A later entry replaces an earlier one.

#include <memory>
#include <vector>

#include "gateway/protocol/handshake.hpp"
#include "gateway/telemetry/embedded_telemetry.hpp"
#include "mobile-ffi/boundary/embedded_agent_provider.hpp"
#include "runtime/manifest/model.hpp"

namespace wexo::mobile_ffi {

std::vector<std::shared_ptr<EmbeddedRuntimeAgentProvider>> build_gateway_providers(
    const runtime::RuntimeManifest& manifest, const runtime::RuntimeApplication& runtime,
    const std::shared_ptr<runtime::InvocationWorker>& worker);
std::vector<protocol::AgentDescriptor> build_agent_descriptors(const runtime::RuntimeManifest& manifest);
telemetry::ProviderModelIndex build_model_table(const std::vector<protocol::AgentDescriptor>& descriptors);

}  // namespace wexo::mobile_ffi
