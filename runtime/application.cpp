/*
 * Creates runtimes and keeps their registry of providers, agents and endpoints, changed one entry
 * at a time or as a whole from a manifest. Registration checks the definition first, then tests
 * the reference to the provider or agent and stores the entry under a single registry lock. A
 * manifest is first built into complete maps, which are then swapped with the live ones. The swap
 * and its undo take the registry lock first and the active-manifest lock inside it; code that
 * needs both must keep that order or risk a deadlock.
 */
#include "runtime/application.hpp"

#include "runtime/definition_checks.hpp"
#include "runtime/detail/locked.hpp"
#include "runtime/in_memory_persistence.hpp"
#include "runtime/manifest/validation.hpp"

#include <algorithm>

namespace wexo::runtime {

using detail::locked_write;

Result<RuntimeApplication, RuntimeError> RuntimeApplication::create(std::string_view project_id) {
  return create(project_id, InMemoryRuntimePersistence::create());
}

Result<RuntimeApplication, RuntimeError> RuntimeApplication::create(std::string_view project_id,
                                                                    std::shared_ptr<RuntimePersistence> persistence) {
  return create(project_id, std::move(persistence), async::SystemClock::instance());
}

// The shorter overloads end here, so the project id is checked whichever one is called, before any
// state is built.
Result<RuntimeApplication, RuntimeError> RuntimeApplication::create(std::string_view project_id,
                                                                    std::shared_ptr<RuntimePersistence> persistence,
                                                                    async::Clock& clock) {
  WEXO_CHECK(validate_portable_identifier("project", project_id));
  return RuntimeApplication(std::make_shared<RuntimeState>(std::string(project_id), std::move(persistence), clock));
}

Result<void, RuntimeError> RuntimeApplication::register_provider(std::string_view provider_id,
                                                                 std::shared_ptr<CapabilityProvider> provider) const {
  WEXO_CHECK(validate_portable_identifier("provider", provider_id));
  std::shared_ptr<CapabilityProvider> replaced;  // released after the lock
  return locked_write(state_->registry, [&](RuntimeRegistry& registry) {
    // The pointer is passed as a copy, so it is still usable when the id is taken and try_emplace
    // changes nothing. The exchange then stores the new provider and carries the old one out, so
    // that a provider's destructor does not run under the lock.
    auto [it, inserted] = registry.providers.try_emplace(std::string(provider_id), provider);
    if (!inserted) replaced = std::exchange(it->second, std::move(provider));
  });
}

Result<void, RuntimeError> RuntimeApplication::register_agent(AgentDefinition agent) const {
  WEXO_CHECK(check_agent_definition(agent));
  return locked_write(state_->registry, [&](RuntimeRegistry& registry) -> Result<void, RuntimeError> {
    // Tested under the same lock as the insert, so the provider cannot be unregistered between the
    // two.
    if (!registry.providers.contains(agent.provider)) {
      return unexpected(RuntimeError::ProviderNotRegistered(agent.provider));
    }
    // Copied first, as insert_or_assign takes the key by reference and agent.id would point into
    // the object being moved from.
    const std::string id = agent.id;
    registry.agents.insert_or_assign(id, std::move(agent));
    return {};
  });
}

Result<void, RuntimeError> RuntimeApplication::register_endpoint(EndpointDefinition endpoint) const {
  WEXO_CHECK(check_endpoint_definition(endpoint));
  return locked_write(state_->registry, [&](RuntimeRegistry& registry) -> Result<void, RuntimeError> {
    auto agent = registry.agents.find(endpoint.agent);
    if (agent == registry.agents.end()) return unexpected(RuntimeError::AgentNotRegistered(endpoint.agent));
    // Only the agent's own list counts here. The provider is not looked up, though the error names
    // it.
    if (!lists_capability(agent->second, endpoint.capability)) {
      return unexpected(RuntimeError::CapabilityNotSupported(agent->second.provider, endpoint.capability));
    }
    const std::string name = endpoint.name;
    registry.endpoints.insert_or_assign(name, std::move(endpoint));
    return {};
  });
}

namespace {

// Removes the entry under `key` from one of the registry's maps; true when there was one.
template <class Map>
Result<bool, RuntimeError> remove_entry(Poisonable<RuntimeRegistry>& registry, Map RuntimeRegistry::*map,
                                        std::string_view key) {
  // Extracting the node unlinks the entry without copying or destroying it, so its destructor runs
  // when this handle goes out of scope.
  typename Map::node_type removed;  // released after the lock
  return locked_write(registry, [&](RuntimeRegistry& r) {
    auto it = (r.*map).find(key);
    if (it == (r.*map).end()) return false;
    removed = (r.*map).extract(it);
    return true;
  });
}

// Copies the values under the read lock, in the map's order; later registry changes do not show in
// the result.
template <class Map>
auto registry_values(const Poisonable<RuntimeRegistry>& registry, Map RuntimeRegistry::*map) {
  return detail::locked_read(registry, [&](const RuntimeRegistry& r) {
    std::vector<typename Map::mapped_type> values;
    values.reserve((r.*map).size());
    for (const auto& [key, value] : r.*map) values.push_back(value);
    return values;
  });
}

}  // namespace

Result<bool, RuntimeError> RuntimeApplication::unregister_agent(std::string_view agent_id) const {
  // A malformed id is an error, while a well-formed id that is not registered gives false.
  WEXO_CHECK(validate_portable_identifier("agent", agent_id));
  return remove_entry(state_->registry, &RuntimeRegistry::agents, agent_id);
}

Result<bool, RuntimeError> RuntimeApplication::unregister_endpoint(std::string_view endpoint_name) const {
  WEXO_CHECK(validate_portable_identifier("endpoint", endpoint_name));
  return remove_entry(state_->registry, &RuntimeRegistry::endpoints, endpoint_name);
}

Result<bool, RuntimeError> RuntimeApplication::unregister_provider(std::string_view provider_id) const {
  WEXO_CHECK(validate_portable_identifier("provider", provider_id));
  return remove_entry(state_->registry, &RuntimeRegistry::providers, provider_id);
}

Result<std::vector<AgentDefinition>, RuntimeError> RuntimeApplication::agents() const {
  return registry_values(state_->registry, &RuntimeRegistry::agents);
}

Result<std::vector<EndpointDefinition>, RuntimeError> RuntimeApplication::endpoints() const {
  return registry_values(state_->registry, &RuntimeRegistry::endpoints);
}

Result<void, RuntimeError> RuntimeApplication::apply_manifest(RuntimeManifest manifest) const {
  WEXO_TRY(Replaced replaced, apply_manifest_replacing(std::move(manifest)));
  (void)replaced;  // released here, after the locks
  return {};
}

Result<RuntimeApplication::Replaced, RuntimeError> RuntimeApplication::apply_manifest_replacing(
    RuntimeManifest manifest) const {
  WEXO_CHECK(validate_runtime_manifest(manifest));
  if (manifest.project_id != state_->project_id) {
    return unexpected(invalid_definition("project settings belong to another project"));
  }
  Replaced next;
  // The entries are copied because the manifest is also kept whole as the active one. It may be
  // moved into `next` only after both loops have read it. If an id came twice, the later entry
  // would win.
  for (const AgentDefinition& agent : manifest.agents) next.agents.insert_or_assign(agent.id, agent);
  for (const EndpointDefinition& endpoint : manifest.endpoints)
    next.endpoints.insert_or_assign(endpoint.name, endpoint);
  next.manifest = std::move(manifest);

  return locked_write(state_->registry, [&](RuntimeRegistry& registry) -> Result<Replaced, RuntimeError> {
    // Checked under the lock that also covers the swap, so the providers found here are still
    // registered when the manifest takes effect. supports_capability therefore runs with the
    // registry locked and should not call back into it.
    for (const ProviderRequirement& requirement : next.manifest->providers) {
      auto provider = registry.providers.find(requirement.id);
      if (provider == registry.providers.end()) return unexpected(RuntimeError::ProviderNotRegistered(requirement.id));
      for (const std::string& capability : requirement.capabilities) {
        if (!provider->second->supports_capability(capability)) {
          return unexpected(RuntimeError::CapabilityNotSupported(requirement.id, capability));
        }
      }
    }
    // The active-manifest slot is taken before anything changes, so that a poisoned slot leaves the
    // maps as they were too.
    WEXO_CHECK(locked_write(state_->active_manifest, [&](std::optional<RuntimeManifest>& active) {
      // With agents a and b registered and a manifest listing b and c, the registry ends up with b
      // and c, and `next` with the old a and b. next.manifest becomes the previous active
      // manifest, or empty if there was none.
      std::swap(registry.agents, next.agents);
      std::swap(registry.endpoints, next.endpoints);
      std::swap(active, next.manifest);
    }));
    return std::move(next);  // now holds what was replaced
  });
}

// Swaps everything back in one step, so agents and endpoints registered since the manifest was
// applied go out with it. Providers are not touched. The displaced maps stay in the parameter and
// outlive both locks.
void RuntimeApplication::restore(Replaced replaced) const {
  auto restored = locked_write(state_->registry, [&](RuntimeRegistry& registry) {
    return locked_write(state_->active_manifest, [&](std::optional<RuntimeManifest>& active) {
      std::swap(registry.agents, replaced.agents);
      std::swap(registry.endpoints, replaced.endpoints);
      std::swap(active, replaced.manifest);
    });
  });
  (void)restored;  // a poisoned lock fails every later operation anyway
}

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point now) {
  // Without this test a negative difference would wrap in the unsigned result: -5 ms would become
  // 18446744073709551611.
  if (now <= start) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
}

}  // namespace wexo::runtime
