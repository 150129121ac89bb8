/*
 * Spells stage names, compares stage events by content, and supplies the observer that ignores
 * everything. Stage names come from the same word table that JSON uses, so only the first-token
 * stage needs a separate trace spelling.
 */
#include "runtime/invocation_events.hpp"

namespace wexo::runtime {

std::string_view provider_stage_name(ProviderStage stage) {
  for (const auto& w : json::EnumTraits<ProviderStage>::words) {
    if (w.value == stage) return w.text;
  }
  return {};
}

std::string_view provider_stage_trace_name(ProviderStage stage) {
  return stage == ProviderStage::first_token ? "first_token" : provider_stage_name(stage);
}

bool StageStartedEvent::operator==(const StageStartedEvent& other) const {
  return stage == other.stage && json::json_equal(metadata, other.metadata);
}

bool StageCompletedEvent::operator==(const StageCompletedEvent& other) const {
  return stage == other.stage && elapsed_ms == other.elapsed_ms && json::json_equal(metadata, other.metadata);
}

bool StageFailedEvent::operator==(const StageFailedEvent& other) const {
  return stage == other.stage && elapsed_ms == other.elapsed_ms && error == other.error &&
         json::json_equal(metadata, other.metadata);
}

namespace {

const std::shared_ptr<const InvocationObserver::Callback>& noop_callback() {
  // Built once, on first use, and shared by every no-op observer. drops_events() compares this
  // pointer, not behaviour, so an observer made from another empty callback is not recognised and
  // still receives its events.
  static const auto callback = std::make_shared<const InvocationObserver::Callback>([](InvocationObserverEvent&&) {});
  return callback;
}

}  // namespace

bool InvocationObserver::drops_events() const { return callback_ == noop_callback(); }

InvocationObserver noop_invocation_observer() { return InvocationObserver(noop_callback()); }

}  // namespace wexo::runtime
