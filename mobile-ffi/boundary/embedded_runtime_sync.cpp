// sync_embedded_release: the live registrations of an EmbeddedRuntime published as its active
// release.
#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <set>

#include "mobile-ffi/boundary/embedded_runtime.hpp"

namespace wexo::mobile_ffi {

using runtime::RuntimeManifest;
using runtime::RuntimeRelease;

namespace {

// The manifest of the registrations. Every agent's provider must be one the app registered here.
// A provider that no agent uses is left out: a provider requirement needs at least one capability,
// so listing it would make the manifest, and so every sync, fail.
Outcome<RuntimeManifest> embedded_manifest(const std::string& project_id,
                                           const std::map<std::string, std::string>& providers,
                                           std::vector<runtime::AgentDefinition> agents,
                                           std::vector<runtime::EndpointDefinition> endpoints) {
  std::map<std::string, std::set<std::string>> capabilities;
  for (const runtime::AgentDefinition& agent : agents) {
    if (!providers.contains(agent.provider)) {
      return unexpected(WexoRuntimeError::invalid_config(
          fmt::format("agent {} uses provider {} before it is registered", agent.id, agent.provider)));
    }
    capabilities[agent.provider].insert(agent.capabilities.begin(), agent.capabilities.end());
  }
  RuntimeManifest manifest;
  manifest.schema_version = 1;
  manifest.project_id = project_id;
  for (const auto& [id, type] : providers) {
    auto used = capabilities.find(id);
    if (used == capabilities.end() || used->second.empty()) continue;
    manifest.providers.push_back(runtime::ProviderRequirement{
        id, type, std::vector<std::string>(used->second.begin(), used->second.end()), Json::object(), {}});
  }
  manifest.agents = std::move(agents);
  manifest.endpoints = std::move(endpoints);
  manifest.metadata = Json::object();
  manifest.metadata["source"] = "embedded-runtime";
  return manifest;
}

}  // namespace

Outcome<RuntimeRelease> EmbeddedRuntime::sync_embedded_release() const {
  // Two syncs at once would both pick the same new version, and the second install would fail.
  std::lock_guard one_sync(sync_mutex_);
  auto agents = runtime_.agents();
  if (!agents) return unexpected(WexoRuntimeError::from(agents.error()));
  auto endpoints = runtime_.endpoints();
  if (!endpoints) return unexpected(WexoRuntimeError::from(endpoints.error()));
  // The embedded provider registry stays read-locked until the release is active, so no provider
  // registration lands in between.
  using Providers = std::map<std::string, std::string>;
  auto synced = embedded_providers_.read([&](const Providers& providers) -> Outcome<RuntimeRelease> {
    WEXO_TRY(RuntimeManifest manifest,
             embedded_manifest(runtime_.project_id(), providers, std::move(*agents), std::move(*endpoints)));
    auto releases = runtime_.releases();
    if (!releases) return unexpected(WexoRuntimeError::from(releases.error()));
    auto active = runtime_.active_release_version();
    if (!active) return unexpected(WexoRuntimeError::from(active.error()));
    if (*active) {
      auto same = std::find_if(releases->begin(), releases->end(),
                               [&](const RuntimeRelease& release) { return release.version == **active; });
      if (same != releases->end() && same->manifest == manifest) {
        auto again = runtime_.activate_release(**active);
        if (!again) return unexpected(WexoRuntimeError::from(again.error()));
        return std::move(*again);
      }
    }
    if (releases->empty()) {
      auto first = runtime_.bootstrap_release(std::move(manifest));
      if (!first) return unexpected(WexoRuntimeError::from(first.error()));
      return std::move(*first);
    }
    std::uint64_t highest = 0;
    for (const RuntimeRelease& release : *releases) highest = std::max(highest, release.version);
    if (highest == std::numeric_limits<std::uint64_t>::max()) {
      return unexpected(WexoRuntimeError::runtime(std::string(kReleaseVersionExhausted)));
    }
    auto release = RuntimeRelease::create(highest + 1, std::move(manifest));
    if (!release) return unexpected(WexoRuntimeError::from(release.error()));
    if (auto installed = runtime_.install_release(*release); !installed)
      return unexpected(WexoRuntimeError::from(installed.error()));
    auto activated = runtime_.activate_release(release->version);
    if (!activated) return unexpected(WexoRuntimeError::from(activated.error()));
    return std::move(*activated);
  });
  if (!synced) return unexpected(WexoRuntimeError::runtime(std::string(kEmbeddedProviderRegistryUnavailable)));
  return std::move(*synced);
}

}  // namespace wexo::mobile_ffi
