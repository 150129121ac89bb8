#pragma once
// Which deployment of the runtime configuration belongs to the gateway's embedded runtime, and
// which pending trace records go up for it: the two rules the runtime configuration sync applies
// after a guest App was claimed or the gateway was paired with an App.

#include "common/uuid.hpp"
#include "gateway/control/runtime_config_records.hpp"
#include "runtime/trace_record.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wexo::gateway {

// In list order, the first entry that matches wins within each rule: `projectSlug` equal to the
// runtime's project key; `appId` equal to the App ID (when given); when a guest deployment id is
// given and exactly one entry has another `deploymentId`, that entry; the only entry of a list of
// one. Otherwise none.
const control::RuntimeDeploymentConfiguration* select_runtime_deployment(
    const std::vector<control::RuntimeDeploymentConfiguration>& entries, std::string_view runtime_project_key,
    const std::optional<std::string>& app_id, const std::optional<Uuid>& guest_deployment_id);

// Records kept under an earlier project key, handed to the deployment that now serves it.
struct TraceProjectRekeying {
  std::string previous_project_key;
  Uuid deployment_id;
  std::string new_project_key;
};

// A copy of the record when it belongs to the current project key; a copy under the new key when
// the re-keying applies to it and to the selected deployment; otherwise none (left out).
std::optional<runtime::RuntimeTraceRecord> retarget_pending_trace(const runtime::RuntimeTraceRecord& record,
                                                                  std::string_view current_project_key,
                                                                  const Uuid& selected_deployment_id,
                                                                  const std::optional<TraceProjectRekeying>& rekeying);

}  // namespace wexo::gateway
