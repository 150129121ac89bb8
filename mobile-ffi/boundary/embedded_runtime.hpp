#pragma once
// EmbeddedRuntime: the object behind WexoEmbeddedRuntime, one embedded runtime of one project for
// the app. It holds the project's RuntimeApplication (over memory, or over a database file with
// open), the invocation worker slot (no thread until the first invocation), and the embedded
// provider registry: which providers the app registered through this object, with their types
// ("native", or the streaming provider's type), for the manifest sync_embedded_release publishes.
//
// Every method runs on the caller's thread and returns when its work is done; a RuntimeError
// reaches the app as Runtime with its public message. Objects are shared between threads.
//
// Locks, outer first: the sync mutex (one sync_embedded_release at a time), the embedded provider
// registry, then the runtime's own locks. Provider registration changes the runtime first and the
// embedded provider registry after, never both at once.
//
//   WEXO_TRY(std::shared_ptr<EmbeddedRuntime> runtime, EmbeddedRuntime::create("project-1"));
//   runtime->register_provider("local", host_provider);
//   runtime->register_agent("assistant", "Assistant", "local", {"chat"}, "{}");

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/poisonable.hpp"
#include "common/result.hpp"
#include "mobile-ffi/boundary/boundary_types.hpp"
#include "mobile-ffi/boundary/handle_registry.hpp"
#include "mobile-ffi/boundary/host_provider.hpp"
#include "mobile-ffi/boundary/runtime_bridge.hpp"
#include "runtime/application.hpp"
#include "runtime/invocation_worker.hpp"

namespace wexo::mobile_ffi {

template <class T>
using Outcome = Result<T, WexoRuntimeError>;

// WexoInvocationResult and WexoInvocationPoll, as lowered for the app.
struct WexoInvocationResult {
  std::string invocation_id;
  std::string project_id;
  std::string endpoint;
  std::string session_id;
  std::string agent_id;
  std::string provider_id;
  std::string capability;
  WexoInvocationData data;
  std::string metadata_json;
  std::uint64_t state_revision = 0;
  std::string state_json;
  std::string trace_json;  // [{"name","status","durationMs","attributes"}, ...] in this member order
};
struct WexoInvocationPoll {
  std::string handle;
  runtime::InvocationState state = runtime::InvocationState::pending;
  std::optional<WexoInvocationResult> result;
  std::optional<std::string> error;
};
struct WexoInvocationEvent {
  std::uint64_t sequence = 0;
  runtime::InvocationEventKind kind = runtime::InvocationEventKind::started;
  std::optional<WexoInvocationData> data;
  std::optional<std::string> error;
};

inline constexpr std::string_view kEmbeddedProviderRegistryUnavailable = "embedded provider registry is unavailable";
inline constexpr std::string_view kReleaseVersionExhausted = "embedded Runtime release version is exhausted";

class EmbeddedRuntime {
 public:
  // A runtime over memory: nothing it stores outlives the object.
  static Outcome<std::shared_ptr<EmbeddedRuntime>> create(std::string_view project_id);
  // A runtime over the database file at `database_path` (missing folders made 0700, the file 0600);
  // the project id is checked after the file exists. Nothing is read from the file yet.
  static Outcome<std::shared_ptr<EmbeddedRuntime>> open(std::string_view project_id, std::string_view database_path);

  explicit EmbeddedRuntime(runtime::RuntimeApplication runtime)
      : runtime_(std::move(runtime)),
        worker_(runtime::InvocationWorker::create()),
        bridge_(std::make_shared<BridgeEngine>(runtime_, worker_)) {}
  EmbeddedRuntime(const EmbeddedRuntime&) = delete;
  EmbeddedRuntime& operator=(const EmbeddedRuntime&) = delete;

  const runtime::RuntimeApplication& runtime() const { return runtime_; }
  const std::shared_ptr<runtime::InvocationWorker>& worker() const { return worker_; }

  // ---- Releases ------------------------------------------------------------------------------
  // The content hash.
  Outcome<std::string> install_runtime_release(std::uint64_t version, std::string_view manifest_json) const;
  Outcome<std::string> activate_runtime_release(std::uint64_t version) const;
  // The version active afterwards.
  Outcome<std::uint64_t> bootstrap_runtime_release(std::string_view manifest_json) const;
  Outcome<std::optional<std::uint64_t>> restore_active_runtime_release() const;
  // The active manifest's compact JSON, none before this object's first activation.
  Outcome<std::optional<std::string>> current_runtime_manifest() const;

  // ---- Agents and endpoints ------------------------------------------------------------------
  Outcome<void> register_agent(std::string agent_id, std::string name, std::string provider_id,
                               std::vector<std::string> capabilities, std::string_view metadata_json) const;
  Outcome<void> register_endpoint(std::string name, std::string agent_id, std::string capability,
                                  std::uint64_t timeout_ms) const;
  Outcome<bool> unregister_agent(std::string_view agent_id) const;
  Outcome<bool> unregister_endpoint(std::string_view name) const;

  // ---- Providers -----------------------------------------------------------------------------
  Outcome<void> register_provider(std::string provider_id, std::shared_ptr<HostProviderObject> provider);
  // The type is trimmed; blank is InvalidConfig "provider type is required".
  Outcome<void> register_streaming_provider(std::string provider_id, std::string_view provider_type,
                                            std::shared_ptr<HostProviderObject> provider);
  Outcome<bool> unregister_provider(std::string_view provider_id);
  // The embedded provider registry: provider id -> type, by id.
  Outcome<std::map<std::string, std::string>> embedded_providers() const;

  // ---- Invocations ---------------------------------------------------------------------------
  Outcome<std::string> start_invoke(std::string endpoint, std::string session_id, WexoInvocationData data,
                                    std::string_view metadata_json) const;
  Outcome<WexoInvocationPoll> poll_invocation(std::string_view handle) const;
  Outcome<WexoInvocationPoll> take_invocation(std::string_view handle) const;
  Outcome<void> cancel_invocation(std::string_view handle) const;
  Outcome<std::vector<WexoInvocationEvent>> drain_invocation_events(std::string_view handle) const;

  // ---- The runtime bridge (runtime_bridge.hpp) ------------------------------------------------
  // The encoded response frame (a list of one) to one encoded request frame; a text that is no
  // frame, or a response or event frame, is Runtime with the reason.
  Outcome<std::vector<std::string>> handle_bridge_frame(std::string_view encoded_frame);
  // The encoded event frames of the invocations bridge requests started, possibly none.
  Outcome<std::vector<std::string>> drain_bridge_frames();

  // ---- Snapshots, trace outbox, local bindings -----------------------------------------------
  Outcome<std::string> export_snapshot() const;
  Outcome<void> restore_snapshot(std::string_view snapshot) const;
  // A JSON array of at most min(limit, 1000) outbox records, oldest first; they stay queued.
  Outcome<std::string> pending_runtime_traces(std::uint32_t limit) const;
  Outcome<void> acknowledge_runtime_traces(std::span<const std::string> trace_ids) const;
  Outcome<void> save_local_provider_binding(std::string provider_id, std::string_view configuration_json) const;
  // A JSON array of LocalProviderBinding.
  Outcome<std::string> local_provider_bindings() const;

  // ---- The embedded release ------------------------------------------------------------------
  // Publishes the live agents and endpoints, with the providers the app registered here, as the
  // active release: the active version again when its manifest is unchanged, version 1 when the
  // project has no release, else the highest stored version plus one, installed and activated.
  // Syncs run one at a time. Errors: InvalidConfig "agent {} uses provider {} before it is
  // registered"; Runtime "embedded Runtime release version is exhausted"; the runtime's errors.
  Outcome<runtime::RuntimeRelease> sync_embedded_release() const;

 private:
  runtime::RuntimeApplication runtime_;
  std::shared_ptr<runtime::InvocationWorker> worker_;
  RuntimeBridge bridge_;
  Poisonable<std::map<std::string, std::string>> embedded_providers_;
  mutable std::mutex sync_mutex_;

  Outcome<void> register_host_provider(std::string provider_id, std::string provider_type,
                                       std::shared_ptr<runtime::CapabilityProvider> provider);
};

// The handles of every live WexoEmbeddedRuntime.
HandleRegistry<EmbeddedRuntime>& embedded_runtime_handles();

// The runtime's InvocationData as the app sees it and the trace of a run as one JSON array text.
WexoInvocationResult invocation_result_to_wexo(const runtime::InvocationOutput& output);
std::string trace_json(const std::vector<runtime::InvocationTraceSpan>& trace);

}  // namespace wexo::mobile_ffi
