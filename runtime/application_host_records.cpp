// What the embedding host keeps through the runtime's persistence: provider bindings and the trace
// outbox.

#include "runtime/application.hpp"

#include "runtime/manifest/validation.hpp"

#include <algorithm>

namespace wexo::runtime {

// The identifier is checked before anything is stored, and the binding is filed under this
// runtime's project.
Result<void, RuntimeError> RuntimeApplication::save_provider_binding(const LocalProviderBinding& binding) const {
  WEXO_CHECK(validate_portable_identifier("provider", binding.provider_id));
  return state_->persistence->save_provider_binding(state_->project_id, binding);
}

Result<std::vector<LocalProviderBinding>, RuntimeError> RuntimeApplication::provider_bindings() const {
  return state_->persistence->provider_bindings(state_->project_id);
}

// A larger limit is cut to MAX_OUTBOX_TRACES without an error, so a full answer may not be the
// whole outbox; zero is passed on as zero.
Result<std::vector<RuntimeTraceRecord>, RuntimeError> RuntimeApplication::pending_traces(std::size_t limit) const {
  return state_->persistence->pending_traces(std::min(limit, MAX_OUTBOX_TRACES));
}

// The ids go through as given, and unlike the bindings no project id accompanies them.
Result<void, RuntimeError> RuntimeApplication::acknowledge_traces(std::span<const std::string> trace_ids) const {
  return state_->persistence->acknowledge_traces(trace_ids);
}

}  // namespace wexo::runtime
