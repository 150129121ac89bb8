#include "runtime/trace_events.hpp"

namespace wexo::runtime {

std::string_view provider_stage_status_name(ProviderStageStatus status) {
  switch (status) {
    case ProviderStageStatus::started: return "started";
    case ProviderStageStatus::completed: return "completed";
    case ProviderStageStatus::failed: return "failed";
  }
  return {};
}

std::string_view invocation_finish_status_name(InvocationFinishStatus status) {
  switch (status) {
    case InvocationFinishStatus::completed: return "completed";
    case InvocationFinishStatus::cancelled: return "cancelled";
    case InvocationFinishStatus::failed: return "failed";
  }
  return {};
}

const InvocationActivity& InvocationActivityEvent::fields() const {
  return std::visit([](const InvocationActivity& fields) -> const InvocationActivity& { return fields; }, variant());
}

bool InvocationTraceSpan::operator==(const InvocationTraceSpan& other) const {
  return stage == other.stage && status == other.status && elapsed_ms == other.elapsed_ms &&
         json::json_equal(metadata, other.metadata);
}

}  // namespace wexo::runtime
