/*
 * Turns the app's ids and texts into typed calls on the runtime, and the runtime's errors into
 * WexoRuntimeError, for creating a runtime and managing its releases, agents, endpoints and
 * providers. Manifest and metadata texts are parsed before the runtime is called, so a bad text
 * ends the call with nothing changed. Nearly all state lives in runtime_; the exception is the
 * embedded provider registry, which provider registration and removal keep in step with it. The
 * release sync reads that registry later, so a provider has to be registered here before a sync
 * can publish an agent that uses it.
 */
#include "mobile-ffi/boundary/embedded_runtime.hpp"

#include <filesystem>
#include <type_traits>

#include "common/text/unicode.hpp"
#include "runtime/manifest/encoding.hpp"
#include "runtime/manifest/limits.hpp"
#include "runtime/manifest/validation.hpp"
#include "runtime/store/sqlite_runtime_store.hpp"
#include "runtime/store/store_persistence.hpp"

namespace wexo::mobile_ffi {

using runtime::RuntimeError;
using runtime::RuntimeManifest;

namespace {

// A runtime operation's failure as the app sees it.

template <class T>
Outcome<T> lifted(Result<T, RuntimeError> result) {
  // The error is converted before the value is touched, since a failed result has no value to move
  // out.
  if (!result) return unexpected(WexoRuntimeError::from(result.error()));
  // A void result has nothing to dereference, so the other branch would not compile for it. With
  // if constexpr that branch is discarded when T is void, and the empty braces mean success.
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

// A manifest from the app's text: the size limit, the reader, then the manifest checks.
Result<RuntimeManifest, RuntimeError> read_manifest(std::string_view text) {
  // The size is compared in bytes and before parsing, so an oversized text costs no parse. A text
  // of exactly the limit still passes.
  if (text.size() > runtime::MAX_MANIFEST_JSON_BYTES) {
    return unexpected(runtime::invalid_definition("runtime manifest is too large"));
  }
  auto manifest = RuntimeManifest::from_json(text);
  // The reader's own message is kept but wrapped as an invalid definition, the same kind of error
  // an oversized text gives.
  if (!manifest) return unexpected(runtime::invalid_definition(manifest.error().text()));
  WEXO_CHECK(runtime::validate_runtime_manifest(*manifest));
  return std::move(*manifest);
}

}  // namespace

// The application is created first and moved into the object, so a refused project id leaves no
// EmbeddedRuntime behind. The constructor then adds the worker and the bridge, which both work on
// that same application.
Outcome<std::shared_ptr<EmbeddedRuntime>> EmbeddedRuntime::create(std::string_view project_id) {
  auto runtime = runtime::RuntimeApplication::create(project_id);
  if (!runtime) return unexpected(WexoRuntimeError::from(runtime.error()));
  return std::make_shared<EmbeddedRuntime>(std::move(*runtime));
}

Outcome<std::shared_ptr<EmbeddedRuntime>> EmbeddedRuntime::open(std::string_view project_id,
                                                                std::string_view database_path) {
  // A string_view can carry a NUL in the middle, while a C path ends at the first one. Without
  // this check "a.db\0x" could open "a.db", a different file from the one the app named.
  if (database_path.find('\0') != std::string_view::npos) {
    return unexpected(WexoRuntimeError::from(RuntimeError::Store("database path contains a NUL character")));
  }
  auto store = runtime::SqliteRuntimeStore::open(std::filesystem::path(std::string(database_path)));
  if (!store) return unexpected(WexoRuntimeError::from(store.error()));
  // The application takes its persistence from the store opened above, so a database that fails to
  // open is reported before any application exists.
  auto runtime = runtime::RuntimeApplication::create(project_id, runtime::SqliteRuntimePersistence::create(*store));
  if (!runtime) return unexpected(WexoRuntimeError::from(runtime.error()));
  return std::make_shared<EmbeddedRuntime>(std::move(*runtime));
}

// ---- Releases --------------------------------------------------------------------------------

Outcome<std::string> EmbeddedRuntime::install_runtime_release(std::uint64_t version,
                                                              std::string_view manifest_json) const {
  // Three steps can fail in turn: reading the manifest, building the release, installing it.
  // Nothing here activates the release; that takes a later activate_runtime_release with the same
  // version.
  auto manifest = read_manifest(manifest_json);
  if (!manifest) return unexpected(WexoRuntimeError::from(manifest.error()));
  auto release = runtime::RuntimeRelease::create(version, std::move(*manifest));
  if (!release) return unexpected(WexoRuntimeError::from(release.error()));
  if (auto installed = runtime_.install_release(*release); !installed)
    return unexpected(WexoRuntimeError::from(installed.error()));
  // The install was given the release as an lvalue, so the hash is still here to be moved out.
  return std::move(release->content_hash);
}

Outcome<std::string> EmbeddedRuntime::activate_runtime_release(std::uint64_t version) const {
  auto release = runtime_.activate_release(version);
  if (!release) return unexpected(WexoRuntimeError::from(release.error()));
  return std::move(release->content_hash);
}

// The caller gives no version, unlike install_runtime_release. It comes back from the release the
// runtime returns, which is why this method answers with a version and not a hash.
Outcome<std::uint64_t> EmbeddedRuntime::bootstrap_runtime_release(std::string_view manifest_json) const {
  auto manifest = read_manifest(manifest_json);
  if (!manifest) return unexpected(WexoRuntimeError::from(manifest.error()));
  auto release = runtime_.bootstrap_release(std::move(*manifest));
  if (!release) return unexpected(WexoRuntimeError::from(release.error()));
  return release->version;
}

Outcome<std::optional<std::uint64_t>> EmbeddedRuntime::restore_active_runtime_release() const {
  auto release = runtime_.restore_active_release();
  if (!release) return unexpected(WexoRuntimeError::from(release.error()));
  // Two layers are tested: the outer one for failure, the inner one for no active release to
  // restore. The second is a success with an empty optional, so the app can tell it from an error.
  if (!*release) return std::optional<std::uint64_t>();
  return std::optional<std::uint64_t>((*release)->version);
}

Outcome<std::optional<std::string>> EmbeddedRuntime::current_runtime_manifest() const {
  auto manifest = runtime_.current_manifest();
  if (!manifest) return unexpected(WexoRuntimeError::from(manifest.error()));
  if (!*manifest) return std::optional<std::string>();
  auto text = runtime::encode_runtime_manifest(**manifest);
  // An encoding failure is reported as Internal, because the manifest came from the runtime and
  // not from the app's input.
  if (!text) return unexpected(WexoRuntimeError::from(RuntimeError::Internal()));
  return std::optional<std::string>(std::move(*text));
}

// ---- Agents and endpoints --------------------------------------------------------------------

Outcome<void> EmbeddedRuntime::register_agent(std::string agent_id, std::string name, std::string provider_id,
                                              std::vector<std::string> capabilities,
                                              std::string_view metadata_json) const {
  auto metadata = parse_json_field(metadata_json, "agent metadata");
  if (!metadata) return unexpected(WexoRuntimeError::from(metadata.error()));
  // Metadata is already parsed at this point, so the definition is built in one go from moved
  // parts, and lifted converts the runtime's answer.
  return lifted(runtime_.register_agent(runtime::AgentDefinition{
      std::move(agent_id), std::move(name), std::move(provider_id), std::move(capabilities), std::move(*metadata)}));
}

Outcome<void> EmbeddedRuntime::register_endpoint(std::string name, std::string agent_id, std::string capability,
                                                 std::uint64_t timeout_ms) const {
  return lifted(runtime_.register_endpoint(
      runtime::EndpointDefinition{std::move(name), std::move(agent_id), std::move(capability), timeout_ms}));
}

Outcome<bool> EmbeddedRuntime::unregister_agent(std::string_view agent_id) const {
  return lifted(runtime_.unregister_agent(agent_id));
}

Outcome<bool> EmbeddedRuntime::unregister_endpoint(std::string_view name) const {
  return lifted(runtime_.unregister_endpoint(name));
}

// ---- Providers -------------------------------------------------------------------------------

Outcome<void> EmbeddedRuntime::register_host_provider(std::string provider_id, std::string provider_type,
                                                      std::shared_ptr<runtime::CapabilityProvider> provider) {
  // The runtime decides first, so a provider it rejects never gets an entry in the registry. The
  // id is passed without a move because the registry write below still needs it.
  if (auto registered = runtime_.register_provider(provider_id, std::move(provider)); !registered) {
    return unexpected(WexoRuntimeError::from(registered.error()));
  }
  auto recorded = embedded_providers_.write([&](std::map<std::string, std::string>& providers) {
    // An id the runtime accepts again gets its new type here instead of keeping the old one.
    providers.insert_or_assign(std::move(provider_id), std::move(provider_type));
  });
  if (!recorded) return unexpected(WexoRuntimeError::runtime(std::string(kEmbeddedProviderRegistryUnavailable)));
  return {};
}

Outcome<void> EmbeddedRuntime::register_provider(std::string provider_id,
                                                 std::shared_ptr<HostProviderObject> provider) {
  // The adapter is built in its own statement with a copy of the id; only afterwards is the id
  // moved on. Joined into one call, the move could run before the copy.
  auto native = std::make_shared<NativeProvider>(provider_id, std::move(provider));
  return register_host_provider(std::move(provider_id), "native", std::move(native));
}

Outcome<void> EmbeddedRuntime::register_streaming_provider(std::string provider_id, std::string_view provider_type,
                                                           std::shared_ptr<HostProviderObject> provider) {
  // The trimmed type is what gets recorded: "  custom " is stored as "custom", and "   " becomes
  // empty and is refused before an adapter is built.
  const std::string_view type = trim_whitespace(provider_type);
  if (type.empty()) return unexpected(WexoRuntimeError::invalid_config("provider type is required"));
  auto streaming = std::make_shared<NativeStreamingProvider>(provider_id, std::move(provider));
  return register_host_provider(std::move(provider_id), std::string(type), std::move(streaming));
}

Outcome<bool> EmbeddedRuntime::unregister_provider(std::string_view provider_id) {
  auto removed = runtime_.unregister_provider(provider_id);
  if (!removed) return unexpected(WexoRuntimeError::from(removed.error()));
  // False means the runtime had no such provider, and the registry is then left alone.
  if (!*removed) return false;
  // An id without an entry is no error: the runtime has removed the provider, so the answer stays
  // true. The std::string is needed because this map looks up by its own key type.
  auto forgotten = embedded_providers_.write([&](std::map<std::string, std::string>& providers) {
    if (auto it = providers.find(std::string(provider_id)); it != providers.end()) providers.erase(it);
  });
  if (!forgotten) return unexpected(WexoRuntimeError::runtime(std::string(kEmbeddedProviderRegistryUnavailable)));
  return true;
}

Outcome<std::map<std::string, std::string>> EmbeddedRuntime::embedded_providers() const {
  // The map is copied inside the read, so the caller gets a snapshot that later registrations
  // don't change and holds no reference into guarded data.
  auto providers = embedded_providers_.read([](const std::map<std::string, std::string>& p) { return p; });
  if (!providers) return unexpected(WexoRuntimeError::runtime(std::string(kEmbeddedProviderRegistryUnavailable)));
  return std::move(*providers);
}

// C++ runs the initialiser of a local static once, even when several threads make the first call
// together, so all callers share one registry.
HandleRegistry<EmbeddedRuntime>& embedded_runtime_handles() {
  // Never destroyed: a host may still release a handle while the process exits.
  static auto* handles = new HandleRegistry<EmbeddedRuntime>("WexoEmbeddedRuntime");
  return *handles;
}

}  // namespace wexo::mobile_ffi
