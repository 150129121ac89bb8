#pragma once
// The terminal UI's stage event of one trace telemetry record of an invocation: a provider stage
// (its stage number one above the runtime's) or the delivery (the Deliver stage, its status one
// above the record's). Texts are taken as they are; a caller that shows outside texts redacts them.

#include "cli/monitor/monitor_event.hpp"
#include "common/uuid.hpp"
#include "gateway/telemetry/telemetry_records.hpp"

namespace wexo::cli {

MonitorEvent::Stage monitor_stage_event(const Uuid& invocation_id, const telemetry::TraceProviderStage& stage);
MonitorEvent::Stage monitor_stage_event(const Uuid& invocation_id, const telemetry::TraceDelivery& delivery);

}  // namespace wexo::cli
