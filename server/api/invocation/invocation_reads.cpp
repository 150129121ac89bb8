/*
 * Serves the profile, connection, gateway and binding lookups of an invocation through
 * read_through, each with its own member of InvocationReadCache. Every reader builds a key from
 * the values that decide its answer and passes a loader that asks the database. The profile read
 * chains two lookups, because the version picked from the first is part of the key of the second.
 * The two resolve_shared helpers put a loaded value behind a shared_ptr to const, so requests can
 * share it without copying.
 */
#include "server/api/invocation/invocation_reads.hpp"

#include "server/api/invocation/invocation_read_cache.hpp"
#include "server/db/database.hpp"
#include "server/db/profile_resolution.hpp"

namespace wexo::server::api {

namespace {

// The ids and the kind are taken by value, so they live in this coroutine's frame and don't depend
// on the caller's variables while the database is awaited. Only `state` must outlive the call.
asio::awaitable<Result<SharedProfileCapability, ApiError>> resolve_shared_capability(const AppState& state,
                                                                                     Uuid profile_id, Uuid version_id,
                                                                                     std::string capability_kind) {
  auto resolving = state.database.resolve_profile_version_capability(profile_id, version_id, capability_kind);
  WEXO_CO_TRY(db::ResolvedProfileCapabilityRow row, co_await std::move(resolving));
  co_return std::make_shared<const db::ResolvedProfileCapabilityRow>(std::move(row));
}

asio::awaitable<Result<SharedProviderConnection, ApiError>> resolve_shared_connection(const AppState& state,
                                                                                      std::string slug,
                                                                                      std::string provider_key,
                                                                                      Uuid project_id) {
  auto resolving = resolve_provider_connection(state.database, state.config->provider_secret_key, std::move(slug),
                                               std::move(provider_key), project_id);
  WEXO_CO_TRY(ResolvedProviderConnection connection, co_await std::move(resolving));
  // The pointer comes from make_shared, so a successful result is never null; the keep test in
  // read_invocation_provider_connection dereferences it on that ground.
  co_return std::make_shared<const ResolvedProviderConnection>(std::move(connection));
}

}  // namespace

asio::awaitable<Result<SharedProfileCapability, ApiError>> read_invocation_profile(
    const AppState& state, const Uuid& project_id, const std::string& profile_selector,
    const std::string& capability_kind, const std::optional<std::string>& caller_id) {
  // caller_id is deliberately no part of this key: the choices are the same for every caller, and
  // the pick among them is made after the read.
  std::string versions_key = cache_key({project_id.to_string(), profile_selector});
  auto finding = read_through(state, &InvocationReadCache::profile_versions, std::move(versions_key), [&] {
    return state.database.find_invocation_profile_versions(project_id, profile_selector);
  });
  WEXO_CO_TRY(const db::ProfileVersionChoices choices, co_await std::move(finding));
  const std::optional<Uuid> version_id = db::choose_profile_version(choices, caller_id);
  // The profile was found, but no version suits this caller, which is answered as not found. The
  // dereferences of version_id below rely on this check.
  if (!version_id) co_return unexpected(ApiError::not_found());

  // Keyed by the resolved profile id, not the selector, so two selectors that lead to the same
  // profile, version and kind share one entry. With the version id in the key, a switch to another
  // version reads another entry.
  std::string capability_key = cache_key({choices.profile_id.to_string(), version_id->to_string(), capability_kind});
  auto resolving = read_through(state, &InvocationReadCache::profile_capabilities, std::move(capability_key), [&] {
    return resolve_shared_capability(state, choices.profile_id, *version_id, capability_kind);
  });
  co_return co_await std::move(resolving);
}

asio::awaitable<Result<SharedProviderConnection, ApiError>> read_invocation_provider_connection(
    const AppState& state, std::string slug, const Uuid& project_id, std::string provider_key) {
  // The key must be built before the loader runs, since the loader moves provider_key away. For
  // the same reason the loader can supply its strings only once.
  std::string key = cache_key({project_id.to_string(), provider_key});
  // The last argument decides from the loaded connection whether it is kept; one of another source
  // kind is still returned to this caller.
  auto resolving = read_through(
      state, &InvocationReadCache::provider_connections, std::move(key),
      [&] { return resolve_shared_connection(state, std::move(slug), std::move(provider_key), project_id); },
      [](const SharedProviderConnection& connection) { return connection->source_kind == "registry"; });
  co_return co_await std::move(resolving);
}

asio::awaitable<Result<bool, ApiError>> read_gateway_allows_remote_invocation(const AppState& state,
                                                                              const Uuid& project_id,
                                                                              const std::string& gateway_id) {
  std::string key = cache_key({project_id.to_string(), gateway_id});
  // No keep test is passed here, so this reader treats a false answer no differently from a true
  // one.
  auto asking = read_through(state, &InvocationReadCache::remote_invocation_gateways, std::move(key),
                             [&] { return state.database.gateway_allows_remote_invocation(project_id, gateway_id); });
  co_return co_await std::move(asking);
}

asio::awaitable<Result<std::optional<Uuid>, ApiError>> read_profile_binding_id(const AppState& state,
                                                                               const Uuid& profile_id,
                                                                               const std::string& gateway_id,
                                                                               const std::string& agent_id) {
  // All three ids decide the binding, so all three are in the key; leaving out the agent would mix
  // up two agents of one gateway.
  std::string key = cache_key({profile_id.to_string(), gateway_id, agent_id});
  auto finding = read_through(state, &InvocationReadCache::profile_bindings, std::move(key),
                              [&] { return state.database.find_profile_binding_id(profile_id, gateway_id, agent_id); });
  // A missing binding is a success holding nullopt; an error means that the lookup itself failed.
  co_return co_await std::move(finding);
}

}  // namespace wexo::server::api
