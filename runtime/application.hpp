#pragma once
// RuntimeApplication: the embedded runtime of one project. It holds a registry of providers, agents
// and endpoints, installs and activates runtime releases, and runs invocations through its providers.
//
// A RuntimeApplication is a handle: copies share one runtime (RuntimeState), which lives until the
// last copy and the last per-call observer are gone. Every operation may be called from any thread;
// operations are const because they act on the shared state, not on the handle.
//
// Two ways to fill the registry:
//   - in code: register_provider, then register_agent (its provider must be registered), then
//     register_endpoint (its agent must be registered and offer the capability);
//   - from a release: install_release, then activate_release, which applies the release's manifest:
//     its agents and endpoints replace the registered ones; the providers it requires must already
//     be registered and support the listed capabilities.
//
//   auto runtime = RuntimeApplication::create("project-1");
//   runtime->register_provider("local", provider);
//   runtime->register_agent({"assistant", "Assistant", "local", {"chat"}, Json()});
//   runtime->register_endpoint({"chat", "assistant", "chat", 30000});
//
// Failures are RuntimeError values; a failed operation changes nothing.

#include "common/result.hpp"
#include "runtime/activity_counter.hpp"
#include "runtime/application_state.hpp"
#include "runtime/errors.hpp"
#include "runtime/invocation.hpp"
#include "runtime/invocation_events.hpp"
#include "runtime/invocation_worker.hpp"
#include "runtime/manifest/model.hpp"
#include "runtime/manifest/release.hpp"
#include "runtime/persistence.hpp"
#include "runtime/provider.hpp"
#include "runtime/trace_events.hpp"
#include "runtime/tracked_invocation.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace wexo::runtime {

class RuntimeApplication {
 public:
  // A runtime for the project (a portable identifier, label "project") with a new, empty
  // InMemoryRuntimePersistence.
  static Result<RuntimeApplication, RuntimeError> create(std::string_view project_id);
  // The same on a persistence of the caller's choice (e.g. the local store).
  static Result<RuntimeApplication, RuntimeError> create(std::string_view project_id,
                                                         std::shared_ptr<RuntimePersistence> persistence);
  // The same with a clock of the caller's choice (tests: async::ManualClock) for wall time, steady
  // time and idle waits; the clock must outlive the runtime.
  static Result<RuntimeApplication, RuntimeError> create(std::string_view project_id,
                                                         std::shared_ptr<RuntimePersistence> persistence,
                                                         async::Clock& clock);

  const std::string& project_id() const { return state_->project_id; }
  const std::shared_ptr<RuntimePersistence>& persistence() const { return state_->persistence; }
  // The shared state, for the runtime's own operations and the embedding host (see application_state.hpp).
  RuntimeState& state() const { return *state_; }

  // ---- Registry ----------------------------------------------------------------------------------
  // Stores the provider under the id (portable, used unchanged), replacing an earlier one.
  Result<void, RuntimeError> register_provider(std::string_view provider_id,
                                               std::shared_ptr<CapabilityProvider> provider) const;
  // Checks id and provider (portable), name (not blank) and capabilities (at least one; each trimmed
  // of Unicode white space and ASCII-lower-cased, then portable), sorts the capabilities and drops
  // repeats; the provider must be registered. Replaces an earlier agent with the id.
  Result<void, RuntimeError> register_agent(AgentDefinition agent) const;
  // Checks name and agent (portable), the capability (trimmed, lower-cased, portable) and the
  // timeout (1 to 900000 ms); the agent must be registered and list the capability. Replaces an
  // earlier endpoint with the name.
  Result<void, RuntimeError> register_endpoint(EndpointDefinition endpoint) const;
  // Validates the manifest, requires this runtime's project and, for every provider requirement, a
  // registered provider that supports each listed capability; then replaces all agents and
  // endpoints with the manifest's (used as they are) and makes it the active manifest. Providers are
  // left alone. On failure agents, endpoints and the active manifest are as they were.
  Result<void, RuntimeError> apply_manifest(RuntimeManifest manifest) const;
  // Each checks the id (portable; label "agent", "endpoint", "provider") and removes the entry from
  // the live registry; true when there was one. Nothing else changes: endpoints naming a removed
  // agent and agents naming a removed provider stay, and fail when they are invoked.
  Result<bool, RuntimeError> unregister_agent(std::string_view agent_id) const;
  Result<bool, RuntimeError> unregister_endpoint(std::string_view endpoint_name) const;
  Result<bool, RuntimeError> unregister_provider(std::string_view provider_id) const;
  // The registered agents by id, the registered endpoints by name (byte order).
  Result<std::vector<AgentDefinition>, RuntimeError> agents() const;
  Result<std::vector<EndpointDefinition>, RuntimeError> endpoints() const;

  // ---- Releases ----------------------------------------------------------------------------------
  // Validates the release, requires this runtime's project ("runtime release belongs to another
  // project") and installs it in the persistence. Neither activates it nor touches the registry.
  Result<void, RuntimeError> install_release(const RuntimeRelease& release) const;
  // Loads the installed version ("runtime release was not found"), applies its manifest and records
  // the version as active. When recording fails, the agents, endpoints and active manifest of before
  // the call are put back and the persistence error is returned. Returns the activated release.
  Result<RuntimeRelease, RuntimeError> activate_release(std::uint64_t version) const;
  // A copy of the manifest applied last, none before the first activation.
  Result<std::optional<RuntimeManifest>, RuntimeError> current_manifest() const;
  // With a version active in the persistence: activates it again (the manifest is not looked at).
  // Without: installs the manifest as version 1 and activates it. Returns the activated release.
  Result<RuntimeRelease, RuntimeError> bootstrap_release(RuntimeManifest manifest) const;
  // Activates the persistence's active version again (after a restart), or none without one.
  Result<std::optional<RuntimeRelease>, RuntimeError> restore_active_release() const;
  // The persistence's releases of this project, highest version first, and its active version.
  Result<std::vector<RuntimeRelease>, RuntimeError> releases() const;
  Result<std::optional<std::uint64_t>, RuntimeError> active_release_version() const;

  // ---- Sessions and the persistence of the embedding host ----------------------------------------
  // {"version":1,"projectId":...,"sessions":{...}} of the sessions cached in this runtime object.
  Result<std::string, RuntimeError> export_snapshot() const;
  // Reads a PortableProjectSnapshot (else RuntimeError::Snapshot with the reader's text), requires
  // version 1 and this project ("snapshot version or project does not match"), saves each session
  // in order (portable id, label "session"; the first failure ends the restore, earlier sessions
  // stay saved), then replaces the whole session cache with the snapshot's sessions.
  Result<void, RuntimeError> restore_snapshot(std::string_view bytes) const;
  // The provider id must be portable (label "provider").
  Result<void, RuntimeError> save_provider_binding(const LocalProviderBinding& binding) const;
  Result<std::vector<LocalProviderBinding>, RuntimeError> provider_bindings() const;
  // At most min(limit, MAX_OUTBOX_TRACES) records of the outbox, oldest first.
  Result<std::vector<RuntimeTraceRecord>, RuntimeError> pending_traces(std::size_t limit) const;
  Result<void, RuntimeError> acknowledge_traces(std::span<const std::string> trace_ids) const;

  // ---- Invocation -------------------------------------------------------------------------------
  // Runs one invocation on the calling coroutine's executor. Checks the endpoint and session names
  // (portable identifiers), waits for the session's lock, resolves endpoint, agent and provider,
  // checks the capability (the agent's list, then the provider), hands the session's state and the
  // input to the provider and waits for its answer while watching `cancellation` and the endpoint's
  // idle limit (timeoutMs without any event from the provider; every event restarts it). A success
  // raises the session's revision by one, saves the new snapshot through the persistence and then
  // caches it. Every invocation queues a trace record and emits a finish event; the start events and
  // the completion activity event are emitted as their steps are reached.
  //   Errors: the checks' errors, RuntimeError::Cancelled (before or during the call, or when the
  //   answer arrives after a cancel; nothing is saved), RuntimeError::IdleTimeout (the runtime
  //   cancels `cancellation`), the provider's or the persistence's error unchanged.
  // Destroying or Asio-cancelling the returned task abandons the invocation at its current wait:
  // the session lock and the provider's task are released and nothing more is saved or emitted.
  boost::asio::awaitable<Result<InvocationOutput, RuntimeError>> invoke(InvocationInput input,
                                                                        InvocationCancellation cancellation,
                                                                        InvocationObserver observer) const;
  // The session's current snapshot: the cached one, else the persisted one (cached from then on),
  // else revision 0 with an empty object.
  boost::asio::awaitable<Result<RuntimeSnapshot, RuntimeError>> session_state(std::string session_id) const;
  // The same with the invocation id of the caller's choice (an engine handle) instead of a new one.
  boost::asio::awaitable<Result<InvocationOutput, RuntimeError>> invoke(std::string invocation_id,
                                                                        InvocationInput input,
                                                                        InvocationCancellation cancellation,
                                                                        InvocationObserver observer) const;
  // "invocation-" and the next number (1 for the first invocation of a runtime).
  std::string next_invocation_id() const;

  // ---- Invocations of the embedding host (see tracked_invocation.hpp) ----------------------------
  // Checks the endpoint and session ids (portable; before a handle is taken), takes the next handle,
  // starts the worker's thread when there is none, registers a Pending record and queues the job;
  // returns the handle at once. Errors: RuntimeError::Busy "too many invocations are already
  // running" with MAX_ACTIVE_INVOCATIONS Pending or Running (the handle is used up), Busy
  // "invocation queue is full" (the record is removed again), RuntimeError::Internal when the
  // worker cannot run. How the run ends is the record's state, never an error of this call.
  Result<std::string, RuntimeError> start_invocation(InvocationWorker& worker, InvocationInput input) const;
  // A copy of the record's handle, state, result and error (RuntimeError::InvocationNotFound).
  Result<InvocationPoll, RuntimeError> poll_invocation(std::string_view handle) const;
  // As poll; a record in a terminal state is removed.
  Result<InvocationPoll, RuntimeError> take_invocation(std::string_view handle) const;
  // Cancels the invocation's run and marks the record Cancelled; a finished record is left as it is.
  Result<void, RuntimeError> cancel_invocation(std::string_view handle) const;
  // Moves the record's events out, oldest first.
  Result<std::vector<InvocationEvent>, RuntimeError> drain_invocation_events(std::string_view handle) const;
  // InvocationTable::update under the table's lock; an unknown handle or a poisoned lock is ignored.
  void update_invocation(std::string_view handle, InvocationState state, std::optional<InvocationOutput> result,
                         std::optional<std::string> error) const;
  // The worker's task for one job: Running, the invocation under the job's handle, then the final
  // state (Completed with the output, Cancelled, or Failed with the error's public message).
  boost::asio::awaitable<void> run_invocation_job(InvocationJob job) const;

  // ---- Observers ---------------------------------------------------------------------------------
  // Fill (null: empty) the trace / activity observer slot; the previous callback is released.
  Result<void, RuntimeError> set_trace_observer(std::shared_ptr<const TraceObserver> observer) const;
  Result<void, RuntimeError> set_activity_observer(std::shared_ptr<const ActivityObserver> observer) const;
  // Hands the event to the slot's callback, outside the slot's lock, on this thread; with an empty
  // or poisoned slot the event is dropped.
  void emit_trace_event(RuntimeTraceEvent event) const;
  void emit_activity_event(InvocationActivityEvent event) const;
  // Whether the trace / activity slot holds a callback now: an invocation builds those events (and
  // the activity events' data summaries) only for a runtime someone watches.
  bool observes_traces() const;
  bool observes_activity() const;

  // The observer of one provider call. On each event, in order: bumps `activity`; appends an output
  // delta to the event log of the tracked invocation with this id (the one in the table when the
  // observer is made) while it is Running; appends an
  // InvocationTraceSpan to `stages` for completed and failed stages; emits a ProviderStage trace
  // event (offset from `provider_start`, a reading of the runtime's clock) for the three stage
  // events; last hands the event itself to `caller` (skipped for one that drops every event).
  // The observer keeps this runtime, `caller` and `stages` alive; dropping its last copy closes
  // `activity`.
  InvocationObserver invocation_observer(std::string invocation_id, std::string trace_id,
                                         std::chrono::steady_clock::time_point provider_start, ActivitySender activity,
                                         InvocationObserver caller, std::shared_ptr<StageList> stages) const;

 private:
  // What a manifest application put in place of the agents, endpoints and active manifest, or,
  // after it ran, what it replaced.
  struct Replaced {
    decltype(RuntimeRegistry::agents) agents;
    decltype(RuntimeRegistry::endpoints) endpoints;
    std::optional<RuntimeManifest> manifest;
  };
  explicit RuntimeApplication(std::shared_ptr<RuntimeState> state) : state_(std::move(state)) {}
  Result<Replaced, RuntimeError> apply_manifest_replacing(RuntimeManifest manifest) const;
  void restore(Replaced replaced) const;

  std::shared_ptr<RuntimeState> state_;
};

// Whole milliseconds from `start` to `now` (seconds x 1000 + nanoseconds / 1000000, rounded down);
// 0 when `now` is earlier.
std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point now);

}  // namespace wexo::runtime
