#pragma once
// The nested encodings of the invocation records the app reads: WexoInvocationPoll (handle, state,
// optional WexoInvocationResult, optional error), WexoInvocationResult in its declared field order,
// and WexoInvocationEvent (sequence, kind, optional data, optional error). WexoInvocationState and
// WexoInvocationEventKind count from 1 in the engine's order.

#include <string>
#include <vector>

#include "mobile-ffi/boundary/embedded_runtime.hpp"
#include "mobile-ffi/boundary/nested_reader.hpp"
#include "mobile-ffi/boundary/nested_writer.hpp"

namespace wexo::mobile_ffi {

void write_invocation_poll(NestedWriter& out, const WexoInvocationPoll& poll);
void write_invocation_events(NestedWriter& out, const std::vector<WexoInvocationEvent>& events);

// A sequence of nested strings (capabilities, trace ids).
Read<std::vector<std::string>> read_string_sequence(NestedReader& in);

}  // namespace wexo::mobile_ffi
