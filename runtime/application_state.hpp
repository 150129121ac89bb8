#pragma once
// The shared state of one RuntimeApplication: one per runtime, shared by every copy of the
// application handle and by the per-call observers it creates. The runtime's own operations and the
// embedding host read it through RuntimeApplication::state(); every field is taken only through its
// guard, and a guard is held only for a lookup, a copy or an insert, never across a wait or while
// a callback (provider, observer) runs. Lock order: `registry` before `active_manifest`; no other
// lock is taken while either is held. A guard poisoned by an exception turns every later
// operation that needs it into RuntimeError::Internal.

#include "common/async/clock.hpp"
#include "common/poisonable.hpp"
#include "runtime/manifest/model.hpp"
#include "runtime/persistence.hpp"
#include "runtime/provider.hpp"
#include "runtime/session_locks.hpp"
#include "runtime/trace_events.hpp"
#include "runtime/tracked_invocation.hpp"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace wexo::runtime {

// Providers by id, agents by id, endpoints by name; keys compare as exact bytes.
struct RuntimeRegistry {
  std::map<std::string, std::shared_ptr<CapabilityProvider>, std::less<>> providers;
  std::map<std::string, AgentDefinition, std::less<>> agents;
  std::map<std::string, EndpointDefinition, std::less<>> endpoints;
};

// The stages one provider call completed or failed, shared by its per-call observer and the invocation.
using StageList = Poisonable<std::vector<InvocationTraceSpan>, std::mutex>;

struct RuntimeState {
  RuntimeState(std::string project_id, std::shared_ptr<RuntimePersistence> persistence,
               async::Clock& clock = async::SystemClock::instance())
      : project_id(std::move(project_id)), persistence(std::move(persistence)), clock(clock) {}

  const std::string project_id;  // a portable identifier
  const std::shared_ptr<RuntimePersistence> persistence;
  async::Clock& clock;  // wall and steady time, idle waits; outlives the runtime
  Poisonable<RuntimeRegistry> registry;
  Poisonable<std::optional<RuntimeManifest>> active_manifest;                      // the manifest applied last
  Poisonable<std::map<std::string, RuntimeSnapshot, std::less<>>> session_states;  // by session id
  SessionLockMap session_locks;  // invocations of one session run one after the other
  // The host's invocations, by handle. Each record's event log has a lock of its own, taken after
  // this one or alone (see tracked_event_log.hpp).
  Poisonable<InvocationTable, std::mutex> invocations;
  std::atomic<std::uint64_t> invocation_counter{1};                       // source of invocation ids
  Poisonable<std::shared_ptr<const TraceObserver>> trace_observer;        // null: none
  Poisonable<std::shared_ptr<const ActivityObserver>> activity_observer;  // null: none
};

}  // namespace wexo::runtime
