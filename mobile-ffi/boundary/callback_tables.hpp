#pragma once
// The process-wide callback-table slots, one per callback interface. Registration stores the host's
// pointer (the table lives to the end of the process); a later registration replaces it for every
// later call. Reading a slot that was never written is an internal fault.
//
//   const CallbackTableWexoAgentProvider& table = agent_provider_table();
//   table.invoke(host_handle, request, &result, &status);

#include "wexo_mobile_ffi.h"

namespace wexo::mobile_ffi {

void register_agent_provider_table(const CallbackTableWexoAgentProvider* table) noexcept;
void register_streaming_agent_provider_table(const CallbackTableWexoStreamingAgentProvider* table) noexcept;

// The registered table; throws BoundaryFault "callback table of <interface> is not set".
const CallbackTableWexoAgentProvider& agent_provider_table();
const CallbackTableWexoStreamingAgentProvider& streaming_agent_provider_table();

}  // namespace wexo::mobile_ffi
