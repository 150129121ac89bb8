/*
 * Gives each queued event the two properties a full queue decides by: the key under which a newer
 * event may replace it, and whether it is exempt from eviction. The key comes from visiting the
 * payload with its variant index as the kind, so the order of the variant's alternatives fixes the
 * kind numbers. Both answers depend on the payload alone.
 */
#include "cli/monitor/monitor_event.hpp"

namespace wexo::cli {
namespace {

using Shape = CoalesceKey::Shape;

struct KeyOf {
  std::uint8_t kind;

  CoalesceKey operator()(const MonitorEvent::DevicePaired& e) const { return {Shape::id, 0, e.enrollment_id, {}}; }
  CoalesceKey operator()(const MonitorEvent::InvocationStarted& e) const { return invocation(e.invocation_id); }
  CoalesceKey operator()(const MonitorEvent::InvocationInput& e) const { return invocation(e.invocation_id); }
  // InvocationIo has variant index 11, so its kind is 11 with input and 139 (11 | 0x80) without;
  // the high bit cannot meet another kind, since the indexes end at 16.
  CoalesceKey operator()(const MonitorEvent::InvocationIo& e) const {
    // With and without input are two keys: an output-only event never replaces the input.
    return {Shape::invocation, static_cast<std::uint8_t>(e.input ? kind : kind | 0x80), e.invocation_id, {}};
  }
  CoalesceKey operator()(const MonitorEvent::CaptureDropped& e) const { return invocation(e.invocation_id); }
  CoalesceKey operator()(const MonitorEvent::HostMetrics& e) const { return invocation(e.invocation_id); }
  CoalesceKey operator()(const MonitorEvent::InvocationFinished& e) const { return invocation(e.invocation_id); }
  CoalesceKey operator()(const MonitorEvent::InvocationCancelled& e) const { return invocation(e.invocation_id); }
  // A stage and a feedback of one observation share their key.
  CoalesceKey operator()(const MonitorEvent::Stage& e) const {
    return {Shape::observation, 0, e.invocation_id, e.observation_id};
  }
  CoalesceKey operator()(const MonitorEvent::Feedback& e) const {
    return {Shape::observation, 0, e.invocation_id, e.observation_id};
  }
  // Connection, Agents, RouteInventory, ProviderLabels, ResidentModelCount, ProjectContext, Dropped.
  template <class Other>
  CoalesceKey operator()(const Other&) const {
    // An event type without an overload of its own lands here, and all its events then share one
    // key.
    return {Shape::kind, kind, {}, {}};
  }

  CoalesceKey invocation(const Uuid& id) const { return {Shape::invocation, kind, id, {}}; }
};

}  // namespace

CoalesceKey MonitorEvent::coalesce_key() const {
  return std::visit(KeyOf{static_cast<std::uint8_t>(payload.index())}, payload);
}

// Events with equal keys must agree here, because the queue swaps an event in place and keeps the
// slot's list links.
bool MonitorEvent::is_protected() const noexcept {
  return is<InvocationStarted>() || is<InvocationIo>() || is<CaptureDropped>() || is<InvocationFinished>() ||
         is<InvocationCancelled>();
}

}  // namespace wexo::cli
