#pragma once
// What the runtime reports about its invocations to the embedding host, through the runtime's two
// observer slots (RuntimeApplication::set_trace_observer / set_activity_observer): trace events
// (start, provider stages, finish) and activity events (summaries of input and output). Also the
// InvocationTraceSpan list an invocation returns.

#include "common/json/value.hpp"
#include "runtime/detail/tagged_union.hpp"
#include "runtime/invocation_data.hpp"
#include "runtime/invocation_events.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace wexo::runtime {

enum class ProviderStageStatus : std::uint8_t { started, completed, failed };
enum class InvocationFinishStatus : std::uint8_t { completed, cancelled, failed };

// "started", "completed", "failed".
std::string_view provider_stage_status_name(ProviderStageStatus status);
// "completed", "cancelled", "failed".
std::string_view invocation_finish_status_name(InvocationFinishStatus status);

struct InvocationStartedTrace {
  std::string trace_id;
  std::string invocation_id;
  std::string project_id;
  std::string endpoint;
  std::string agent_id;
  std::string provider_id;
  std::string capability;
  std::uint64_t started_at_ms = 0;  // since the Unix epoch
  bool operator==(const InvocationStartedTrace&) const = default;
};

struct ProviderStageTrace {
  std::string trace_id;
  std::string invocation_id;
  ProviderStage stage = ProviderStage::queue;
  ProviderStageStatus status = ProviderStageStatus::started;
  std::uint64_t offset_ms = 0;  // from the start of the provider call
  std::optional<std::uint64_t> elapsed_ms;
  std::optional<std::uint64_t> input_tokens;
  std::optional<std::uint64_t> output_tokens;
  std::optional<bool> resident;
  std::optional<std::string> error;
  bool operator==(const ProviderStageTrace&) const = default;
};

struct InvocationFinishedTrace {
  std::string trace_id;
  std::string invocation_id;
  InvocationFinishStatus status = InvocationFinishStatus::completed;
  std::optional<std::string> error;  // the error's public message
  std::uint64_t duration_ms = 0;
  std::uint64_t ended_at_ms = 0;
  bool operator==(const InvocationFinishedTrace&) const = default;
};

class RuntimeTraceEvent
    : public detail::TaggedUnion<InvocationStartedTrace, ProviderStageTrace, InvocationFinishedTrace> {
 public:
  using TaggedUnion::TaggedUnion;
  using InvocationStarted = InvocationStartedTrace;
  using ProviderStage = ProviderStageTrace;
  using InvocationFinished = InvocationFinishedTrace;
};

struct InvocationActivity {
  std::string trace_id;
  std::string invocation_id;
  InvocationDataSummary summary;
  bool operator==(const InvocationActivity&) const = default;
};
struct InvocationActivityStarted : InvocationActivity {};    // summary of the input
struct InvocationActivityCompleted : InvocationActivity {};  // summary of the output

class InvocationActivityEvent : public detail::TaggedUnion<InvocationActivityStarted, InvocationActivityCompleted> {
 public:
  using TaggedUnion::TaggedUnion;
  using Started = InvocationActivityStarted;
  using Completed = InvocationActivityCompleted;

  const InvocationActivity& fields() const;
};

// One entry of an invocation's stage list.
struct InvocationTraceSpan {
  std::string stage;   // a stage's trace name, or "provider.invoke" for the whole call
  std::string status;  // "completed" or "failed"
  Json metadata;
  std::uint64_t elapsed_ms = 0;
  bool operator==(const InvocationTraceSpan& other) const;
};

// The callbacks of the runtime's observer slots; run on the thread that emits, with no runtime
// lock held, so they may call back into the runtime.
using TraceObserver = std::function<void(RuntimeTraceEvent)>;
using ActivityObserver = std::function<void(InvocationActivityEvent)>;

}  // namespace wexo::runtime
