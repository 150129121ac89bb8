#pragma once
// What a caller hands RuntimeApplication::invoke and what a successful invocation returns.

#include "common/json/value.hpp"
#include "runtime/invocation_data.hpp"
#include "runtime/session_snapshot.hpp"
#include "runtime/trace_events.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace wexo::runtime {

struct InvocationInput {
  std::string endpoint;    // name of the endpoint to invoke
  std::string session_id;  // the session whose state the invocation reads and replaces
  InvocationData data;     // handed to the provider
  Json metadata;           // handed to the provider unchanged; never examined by the runtime
};

struct InvocationOutput {
  std::string invocation_id;  // "invocation-<n>"
  std::string project_id;
  std::string endpoint;
  std::string session_id;
  std::string agent_id;
  std::string provider_id;
  std::string capability;
  InvocationData data;       // the provider's response
  Json metadata;             // the provider's response metadata
  RuntimeSnapshot snapshot;  // the session's revision and state after this invocation
  // The stages the provider completed or failed, in the order reported, then one
  // "provider.invoke" record for the whole call.
  std::vector<InvocationTraceSpan> trace;
};

}  // namespace wexo::runtime
