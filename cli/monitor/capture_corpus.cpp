/*
 * Follows an invocation from Begin, which reserves its request size in pending_, to Complete,
 * which moves it to admitted_ under its route key, or to a cancel, which just drops it. A refusal
 * or eviction puts a note in notes_ and takes the capture out of admitted_, so a route is never in
 * both maps. Messages of another generation change nothing. The methods begin, complete and cancel
 * lock mutex_ themselves, while refuse expects its caller to hold it.
 */
#include "cli/monitor/capture_corpus.hpp"

#include <limits>
#include <utility>

#include "cli/monitor/agent_key.hpp"
#include "cli/monitor/capture_budget.hpp"
#include "cli/monitor/capture_providers.hpp"

namespace wexo::cli {
namespace {

// Keeps the time-out between 1 ms and the largest signed count; without the cap, a huge unsigned
// timing could turn negative in the cast.
std::chrono::milliseconds replay_timeout(std::uint64_t timing_ms) {
  constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::chrono::milliseconds::rep>::max());
  if (timing_ms == 0) return std::chrono::milliseconds(1);
  return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(std::min(timing_ms, max)));
}

// Stays at the maximum, since wrapping to 0 would make the newest capture look like the oldest to
// evict_captures.
std::uint64_t next(std::uint64_t counter) {
  return counter == std::numeric_limits<std::uint64_t>::max() ? counter : counter + 1;
}

// Added up afresh on each call, over at most MAX_PENDING_CAPTURES entries because begin refuses
// more.
std::uint64_t pending_bytes(const std::unordered_map<Uuid, PendingCapture, SeededHash>& pending) {
  std::uint64_t total = 0;
  for (const auto& [id, capture] : pending) total = saturating_add(total, capture.reserved_bytes);
  return total;
}

}  // namespace

OptimizationHandle CaptureCorpus::create(std::shared_ptr<gateway::RouteOverrides> route_overrides) {
  return OptimizationHandle{std::make_shared<CaptureCorpus>(), std::move(route_overrides),
                            std::make_shared<control::ControlClientSlot>()};
}

std::uint64_t CaptureCorpus::reset(gateway::RouteOverrides& route_overrides,
                                   std::span<const gateway::AgentGatewayProviderRef> providers,
                                   std::span<const protocol::AgentDescriptor> descriptors, bool agents_changed) {
  CorpusProviders entries = corpus_providers(providers, descriptors);
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    generation_ = next(generation_);
    generation = generation_;
    // The new map was built before locking, and the former one now sits in entries, to be
    // destroyed after the lock is released.
    providers_.swap(entries);
    pending_.clear();
    admitted_.clear();
    notes_.clear();
    sequence_ = 0;
  }
  if (agents_changed) route_overrides.clear();
  return generation;
}

CaptureAdmission CaptureCorpus::admit_completed(const CaptureMessage& message) {
  if (const auto* begin_message = std::get_if<capture_message::Begin>(&message)) {
    return begin(*begin_message, capture_size(*begin_message->attributes, *begin_message->request));
  }
  if (const auto* complete_message = std::get_if<capture_message::Complete>(&message)) {
    std::optional<std::uint64_t> response_size;
    // Only a successful output is measured; an empty size makes complete treat the message as a
    // cancel.
    if (complete_message->response && !complete_message->failed) {
      response_size = encoded_size(*complete_message->response);
    }
    return complete(*complete_message, response_size);
  }
  const auto& cancel_message = std::get<capture_message::Cancel>(message);
  return cancel(cancel_message.generation, cancel_message.invocation_id);
}

CaptureAdmission CaptureCorpus::begin(const capture_message::Begin& message, std::uint64_t size) {
  std::lock_guard lock(mutex_);
  if (message.generation != generation_) return CaptureAdmission::Ignored;
  std::string route_agent_id = message.route_agent_id.to_string();
  const bool too_large = size > MAX_CAPTURE_BYTES;
  // The new size counts towards the in-flight budget: with 6291456 bytes pending, 2097152 more
  // still fit and one further byte is refused.
  if (too_large || pending_.size() >= MAX_PENDING_CAPTURES ||
      saturating_add(size, pending_bytes(pending_)) > MAX_PENDING_CAPTURE_BYTES) {
    refuse(CaptureNote{std::move(route_agent_id), message.capability, message.detail,
                       too_large ? capture_size_message(size) : in_flight_message()});
    return CaptureAdmission::Refused;
  }
  pending_.insert_or_assign(message.invocation_id,
                            PendingCapture{std::move(route_agent_id), message.extra, message.detail, message.capability,
                                           message.attributes, message.request, message.timing_ms, size});
  return CaptureAdmission::Applied;
}

CaptureAdmission CaptureCorpus::complete(const capture_message::Complete& message,
                                         std::optional<std::uint64_t> response_size) {
  // This has to come before the lock below: cancel takes mutex_ itself, and a std::mutex cannot be
  // locked twice by one thread.
  if (!response_size) return cancel(message.generation, message.invocation_id);
  std::lock_guard lock(mutex_);
  if (message.generation != generation_) return CaptureAdmission::Ignored;
  const auto found = pending_.find(message.invocation_id);
  if (found == pending_.end()) return CaptureAdmission::Ignored;
  // Taken out before the size check, so a refusal also releases the reservation and a second
  // Complete for this id is ignored.
  PendingCapture capture = std::move(found->second);
  pending_.erase(found);

  // The request values were measured when the capture began.
  const std::uint64_t size = saturating_add(capture.reserved_bytes, *response_size);
  if (size > MAX_CAPTURE_BYTES) {
    refuse(CaptureNote{std::move(capture.route_agent_id), std::move(capture.capability), std::move(capture.detail),
                       capture_size_message(size)});
    return CaptureAdmission::Refused;
  }
  // Numbered at completion, not at the start, so eviction follows the order in which responses
  // were admitted.
  sequence_ = next(sequence_);
  std::string route_key = composite_key(capture.route_agent_id, capture.capability);
  notes_.erase(route_key);
  admitted_.insert_or_assign(std::move(route_key),
                             AdmittedCapture{std::move(capture.route_agent_id), std::move(capture.extra),
                                             std::move(capture.detail), std::move(capture.capability),
                                             replay_timeout(capture.timing_ms), std::move(capture.attributes),
                                             std::move(capture.request), message.response, sequence_, size});
  // The capture just admitted has the highest sequence, so older ones go first. Each one evicted
  // leaves a note, or its route would look as if nothing were known about it.
  for (AdmittedCapture& evicted : evict_captures(admitted_)) {
    std::string evicted_key = composite_key(evicted.route_agent_id, evicted.capability);
    notes_.insert_or_assign(std::move(evicted_key),
                            CaptureNote{std::move(evicted.route_agent_id), std::move(evicted.capability),
                                        std::move(evicted.detail), eviction_message()});
  }
  return CaptureAdmission::Applied;
}

CaptureAdmission CaptureCorpus::cancel(std::uint64_t generation, const Uuid& invocation_id) {
  std::lock_guard lock(mutex_);
  // The generation is compared first, so a stale message erases nothing. The route's admitted
  // capture or note stays as it was.
  if (generation != generation_ || pending_.erase(invocation_id) == 0) return CaptureAdmission::Ignored;
  return CaptureAdmission::Applied;
}

void CaptureCorpus::cancel_pending(std::uint64_t generation, const Uuid& invocation_id) {
  (void)cancel(generation, invocation_id);
}

void CaptureCorpus::record_dropped(std::uint64_t generation, const Uuid& invocation_id,
                                   std::optional<std::string> route_agent_id, std::optional<std::string> capability,
                                   std::optional<std::string> detail) {
  std::lock_guard lock(mutex_);
  if (generation != generation_) return;
  // Erasing the pending entry also gives back its reserved bytes, which would otherwise count
  // against the budget until a reset.
  if (const auto found = pending_.find(invocation_id); found != pending_.end()) {
    route_agent_id = std::move(found->second.route_agent_id);
    capability = std::move(found->second.capability);
    detail = std::move(found->second.detail);
    pending_.erase(found);
  }
  if (!route_agent_id || !capability || !detail) return;
  refuse(CaptureNote{std::move(*route_agent_id), std::move(*capability), std::move(*detail), queue_full_message()});
}

std::uint64_t CaptureCorpus::generation() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

// The caller holds mutex_. An earlier success of the route goes too, so readers find the reason
// for the latest refusal instead of an older capture.
void CaptureCorpus::refuse(CaptureNote note) {
  std::string route_key = composite_key(note.route_agent_id, note.capability);
  admitted_.erase(route_key);
  notes_.insert_or_assign(std::move(route_key), std::move(note));
}

}  // namespace wexo::cli
