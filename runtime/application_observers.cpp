/*
 * Delivers events to two replaceable callbacks, one for traces and one for activity, and builds
 * the observer a provider reports to during one call. Emitting copies the shared pointer under the
 * slot's lock and calls it afterwards, so a callback may itself replace the slot. A provider event
 * first bumps the activity counter, then feeds the tracked output log, the stage list and the
 * trace callback, and last goes to the caller's own observer. A poisoned lock drops the event or
 * record and lets the invocation go on; only replacing a callback reports it.
 */
#include "runtime/application.hpp"

#include "runtime/detail/locked.hpp"

#include <utility>

namespace wexo::runtime {
namespace {

// A null observer empties the slot, after which emit does nothing and filled answers false.
template <class Callback>
Result<void, RuntimeError> replace_slot(Poisonable<std::shared_ptr<const Callback>>& slot,
                                        std::shared_ptr<const Callback> observer) {
  // On success `observer` ends up holding the previous callback, released here after the lock.
  return detail::locked_write(slot, [&](std::shared_ptr<const Callback>& current) { current.swap(observer); });
}

template <class Callback, class Event>
void emit(const Poisonable<std::shared_ptr<const Callback>>& slot, Event event) {
  // The copied pointer keeps the callback alive while it runs, even if another thread replaces it.
  // A callback just replaced may therefore still get one last event.
  auto callback = slot.read([](const std::shared_ptr<const Callback>& current) { return current; });
  if (!callback.has_value() || !*callback) return;
  (**callback)(std::move(event));
}

// Only a hint that spares callers the work of building an event: the slot can change right
// afterwards, so emit tests it again.
template <class Callback>
bool filled(const Poisonable<std::shared_ptr<const Callback>>& slot) {
  auto callback = slot.read([](const std::shared_ptr<const Callback>& current) { return current != nullptr; });
  return callback.has_value() && *callback;
}

// A member of the stage metadata that is a non-negative integer.
std::optional<std::uint64_t> token_count(const Json& metadata, const char* key) {
  if (!metadata.is_object()) return std::nullopt;
  auto it = metadata.find(key);
  if (it == metadata.end()) return std::nullopt;
  // Tested first because values above the signed maximum fit only this form.
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  // A non-negative number can also be held as a signed one. So 12 is accepted in either form,
  // while -1, 3.5 and "12" give nullopt.
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return std::nullopt;
}

// A missing or non-boolean member gives nullopt, which keeps "not reported" apart from false.
std::optional<bool> resident_flag(const Json& metadata) {
  if (!metadata.is_object()) return std::nullopt;
  auto it = metadata.find("resident");
  if (it == metadata.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

// The state of one provider call's observer.
struct PerCallObserver {
  std::string invocation_id;
  std::string trace_id;
  std::chrono::steady_clock::time_point provider_start;
  ActivitySender activity;
  InvocationObserver caller;
  // A handle of its own, so the runtime's state lives as long as the provider holds the observer.
  RuntimeApplication runtime;
  std::shared_ptr<StageList> stages;
  std::shared_ptr<TrackedEventLog> output;  // the tracked invocation's log; null for an untracked one
  // Must stay declared after caller, since members are initialized in declaration order and this
  // one reads it. The caller is asked once per call, not per event.
  bool caller_drops_events = caller.drops_events();

  void on_event(InvocationObserverEvent&& event) const {
    // Comes before everything else and for every kind of event, so a bare Activity event counts
    // too. The move to the caller must stay last, because the steps between read the event.
    activity.bump();
    capture_output(event);
    std::visit([this](const auto& variant) { on_stage(variant); }, event.variant());
    if (!caller_drops_events) caller(std::move(event));
  }

  void capture_output(const InvocationObserverEvent& event) const {
    if (!output) return;
    const auto* delta = event.get_if<InvocationObserverEvent::OutputDelta>();
    if (delta != nullptr) output->append_delta(delta->data);  // only while the invocation runs
  }

  // Nothing to trace for these two, but std::visit needs an overload for each alternative.
  void on_stage(const InvocationObserverEvent::Activity&) const {}
  void on_stage(const InvocationObserverEvent::OutputDelta&) const {}
  // A start goes only to the trace callback; the span is recorded when the stage completes or
  // fails and its elapsed time is known.
  void on_stage(const InvocationObserverEvent::StageStarted& started) const {
    emit_stage(started.stage, ProviderStageStatus::started, std::nullopt, started.metadata, std::nullopt);
  }
  void on_stage(const InvocationObserverEvent::StageCompleted& completed) const {
    // Recorded whether or not anyone observes traces, because the list becomes part of the
    // invocation's output.
    record(completed.stage, "completed", completed.metadata, completed.elapsed_ms);
    emit_stage(completed.stage, ProviderStageStatus::completed, completed.elapsed_ms, completed.metadata, std::nullopt);
  }
  void on_stage(const InvocationObserverEvent::StageFailed& failed) const {
    record(failed.stage, "failed", failed.metadata, failed.elapsed_ms);
    // The error text travels only in the trace event; the recorded span has just the status
    // "failed".
    emit_stage(failed.stage, ProviderStageStatus::failed, failed.elapsed_ms, failed.metadata, failed.error);
  }

  void record(ProviderStage stage, const char* status, const Json& metadata, std::uint64_t elapsed) const {
    // Built before the lock is taken, so only the append happens under it.
    InvocationTraceSpan entry{std::string(provider_stage_trace_name(stage)), status, metadata, elapsed};
    auto recorded = stages->write([&](std::vector<InvocationTraceSpan>& list) { list.push_back(std::move(entry)); });
    (void)recorded;  // a poisoned list drops the record
  }

  void emit_stage(ProviderStage stage, ProviderStageStatus status, std::optional<std::uint64_t> elapsed,
                  const Json& metadata, std::optional<std::string> error) const {
    if (!runtime.observes_traces()) return;
    // Carries two times: from the provider's start until now, and the stage's own. A stage that
    // took 40 ms and ended 100 ms into the call gives 100 and 40; a started stage has no second
    // value.
    RuntimeTraceEvent::ProviderStage trace{trace_id,
                                           invocation_id,
                                           stage,
                                           status,
                                           elapsed_ms(provider_start, runtime.state().clock.steady_now()),
                                           elapsed,
                                           token_count(metadata, "inputTokens"),
                                           token_count(metadata, "outputTokens"),
                                           resident_flag(metadata),
                                           std::move(error)};
    runtime.emit_trace_event(std::move(trace));
  }
};

}  // namespace

Result<void, RuntimeError> RuntimeApplication::set_trace_observer(std::shared_ptr<const TraceObserver> observer) const {
  return replace_slot(state_->trace_observer, std::move(observer));
}

Result<void, RuntimeError> RuntimeApplication::set_activity_observer(
    std::shared_ptr<const ActivityObserver> observer) const {
  return replace_slot(state_->activity_observer, std::move(observer));
}

void RuntimeApplication::emit_trace_event(RuntimeTraceEvent event) const {
  emit(state_->trace_observer, std::move(event));
}

void RuntimeApplication::emit_activity_event(InvocationActivityEvent event) const {
  emit(state_->activity_observer, std::move(event));
}

bool RuntimeApplication::observes_traces() const { return filled(state_->trace_observer); }

bool RuntimeApplication::observes_activity() const { return filled(state_->activity_observer); }

InvocationObserver RuntimeApplication::invocation_observer(std::string invocation_id, std::string trace_id,
                                                           std::chrono::steady_clock::time_point provider_start,
                                                           ActivitySender activity, InvocationObserver caller,
                                                           std::shared_ptr<StageList> stages) const {
  // Looked up once: the handle of a tracked invocation is registered before its run starts and
  // never reused.
  auto tracked = state_->invocations.write([&](InvocationTable& table) {
    // Copies the log's shared pointer, so capture still has a valid target after take_invocation
    // erases the record. An untracked id gives null, which turns capture off.
    const TrackedInvocation* record = table.find(invocation_id);
    return record == nullptr ? nullptr : record->events;
  });
  std::shared_ptr<TrackedEventLog> output = tracked ? std::move(*tracked) : nullptr;  // poisoned: no capture
  // Held by shared pointer so that copies of the returned observer all work on the same state.
  auto observer = std::make_shared<const PerCallObserver>(
      PerCallObserver{std::move(invocation_id), std::move(trace_id), provider_start, std::move(activity),
                      std::move(caller), *this, std::move(stages), std::move(output)});
  return InvocationObserver([observer](InvocationObserverEvent&& event) { observer->on_event(std::move(event)); });
}

}  // namespace wexo::runtime
