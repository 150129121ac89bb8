#pragma once
// CaptureCorpus: the bounded, in-memory store of the newest successful request and response per
// route, which the optimization replays against other providers and route combinations.
//
//   OptimizationHandle handle = CaptureCorpus::create(route_overrides);
//   handle.corpus->reset(*route_overrides, providers, descriptors, agents_changed);
//   handle.corpus->admit_completed(capture_message::Begin{...});     // from the capture worker
//   handle.corpus->read([](const CorpusContents& c) { ... });        // readers, under the lock
//
// A generation ties every capture to the agent set it was taken under: a reset starts a new one
// and empties the corpus, and messages of older generations are ignored. Every route is in one of
// three states: nothing known, an admitted capture, or a note saying why there is none.
//
// One mutex guards everything and is held only for map work: sizes are measured before it is taken.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>

#include "cli/monitor/capture_records.hpp"
#include "cli/monitor/seeded_hash.hpp"
#include "gateway/control/control_client.hpp"
#include "gateway/protocol/handshake.hpp"
#include "gateway/relay/route_overrides.hpp"

namespace wexo::cli {

class CaptureCorpus;

// The in-process Agent Gateway's optimization objects, as the terminal UI receives them.
struct OptimizationHandle {
  std::shared_ptr<CaptureCorpus> corpus;
  std::shared_ptr<gateway::RouteOverrides> route_overrides;
  std::shared_ptr<control::ControlClientSlot> control_client;
};

enum class CaptureAdmission : std::uint8_t {
  Applied = 0,
  Refused = 1,  // a note says why
  Ignored = 2,  // stale generation or unknown invocation
};

// What readers see under the corpus lock.
struct CorpusContents {
  const CorpusProviders& providers;
  const AdmittedCaptures& admitted;
  const CaptureNotes& notes;
};

class CaptureCorpus {
 public:
  // A new, empty corpus with the given route overrides and an empty control client slot.
  static OptimizationHandle create(std::shared_ptr<gateway::RouteOverrides> route_overrides);

  // Applies a new agent configuration: new provider entries, nothing pending, admitted or noted,
  // the sequence back at 0. The route overrides are cleared when the agent set changed. The new
  // generation.
  std::uint64_t reset(gateway::RouteOverrides& route_overrides,
                      std::span<const gateway::AgentGatewayProviderRef> providers,
                      std::span<const protocol::AgentDescriptor> descriptors, bool agents_changed);

  CaptureAdmission admit_completed(const CaptureMessage& message);

  // Forgets the invocation's pending capture, if any, when the generation matches.
  void cancel_pending(std::uint64_t generation, const Uuid& invocation_id);

  // A capture message that could not be queued. The pending capture's texts win over the given
  // ones; when any of the three is still missing nothing is recorded.
  void record_dropped(std::uint64_t generation, const Uuid& invocation_id, std::optional<std::string> route_agent_id,
                      std::optional<std::string> capability, std::optional<std::string> detail);

  std::uint64_t generation() const;

  // Runs `reader` with the corpus locked; the contents must not escape it.
  template <class Reader>
  decltype(auto) read(Reader&& reader) const {
    std::lock_guard lock(mutex_);
    return std::forward<Reader>(reader)(CorpusContents{providers_, admitted_, notes_});
  }

 private:
  CaptureAdmission begin(const capture_message::Begin& message, std::uint64_t size);
  CaptureAdmission complete(const capture_message::Complete& message, std::optional<std::uint64_t> response_size);
  CaptureAdmission cancel(std::uint64_t generation, const Uuid& invocation_id);
  // Removes the route's capture and writes the note in its place.
  void refuse(CaptureNote note);

  mutable std::mutex mutex_;
  std::unordered_map<Uuid, PendingCapture, SeededHash> pending_;
  std::uint64_t generation_ = 0;
  CorpusProviders providers_;
  AdmittedCaptures admitted_;
  CaptureNotes notes_;
  std::uint64_t sequence_ = 0;
};

}  // namespace wexo::cli
