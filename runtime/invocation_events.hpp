#pragma once
// What a provider reports while a call runs: InvocationObserverEvent, delivered to an InvocationObserver.
//
// ProviderStage names the seven stages of a provider's own pipeline, in this order: queue, load,
// tokenize, prefill, first token, decode, validate. JSON reads and writes the stage's name() ("queue",
// "load", "tokenize", "prefill", "firstToken", "decode", "validate"; read case-sensitively, the trace
// name is never accepted); trace_name() is the name in stage records ("first_token").

#include "common/json/codec.hpp"
#include "common/json/value.hpp"
#include "runtime/detail/tagged_union.hpp"
#include "runtime/invocation_data.hpp"
#include "runtime/provider_stage.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace wexo::runtime {

inline constexpr std::array<ProviderStage, 7> ALL_PROVIDER_STAGES = {
    ProviderStage::queue,       ProviderStage::load,   ProviderStage::tokenize, ProviderStage::prefill,
    ProviderStage::first_token, ProviderStage::decode, ProviderStage::validate};

// "firstToken" for the first-token stage; the other names equal their trace names.
std::string_view provider_stage_name(ProviderStage stage);
// "first_token" for the first-token stage.
std::string_view provider_stage_trace_name(ProviderStage stage);

// The provider is alive and working.
struct ActivityEvent {
  bool operator==(const ActivityEvent&) const = default;
};
// A piece of output produced before the final response.
struct OutputDeltaEvent {
  InvocationData data;
  bool operator==(const OutputDeltaEvent&) const = default;
};
struct StageStartedEvent {
  ProviderStage stage = ProviderStage::queue;
  Json metadata;  // free-form; "inputTokens", "outputTokens" and "resident" are read when present
  bool operator==(const StageStartedEvent& other) const;
};
struct StageCompletedEvent {
  ProviderStage stage = ProviderStage::queue;
  std::uint64_t elapsed_ms = 0;  // the provider's own measure of the stage
  Json metadata;
  bool operator==(const StageCompletedEvent& other) const;
};
struct StageFailedEvent {
  ProviderStage stage = ProviderStage::queue;
  std::uint64_t elapsed_ms = 0;
  std::string error;
  Json metadata;
  bool operator==(const StageFailedEvent& other) const;
};

class InvocationObserverEvent : public detail::TaggedUnion<ActivityEvent, OutputDeltaEvent, StageStartedEvent,
                                                           StageCompletedEvent, StageFailedEvent> {
 public:
  using TaggedUnion::TaggedUnion;
  using Activity = ActivityEvent;
  using OutputDelta = OutputDeltaEvent;
  using StageStarted = StageStartedEvent;
  using StageCompleted = StageCompletedEvent;
  using StageFailed = StageFailedEvent;
};

// A shared handle to a callback that receives InvocationEvents. Copies are cheap and share the
// callback, which may be called any number of times, from any thread, also concurrently, and must
// not fail. The callback (and whatever it holds) is released with the last copy.
class InvocationObserver {
 public:
  using Callback = std::function<void(InvocationObserverEvent)>;

  explicit InvocationObserver(Callback callback) : callback_(std::make_shared<const Callback>(std::move(callback))) {}

  void operator()(InvocationObserverEvent event) const { (*callback_)(std::move(event)); }

  // True for noop_invocation_observer() and its copies, which drop every event: a caller may skip
  // handing them any.
  bool drops_events() const;

 private:
  friend InvocationObserver noop_invocation_observer();
  explicit InvocationObserver(std::shared_ptr<const Callback> callback) : callback_(std::move(callback)) {}

  std::shared_ptr<const Callback> callback_;
};

// An observer whose callback drops every event.
InvocationObserver noop_invocation_observer();

}  // namespace wexo::runtime
