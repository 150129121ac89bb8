#pragma once
// One pass of the runtime configuration sync: fetch the Server's runtime configuration, record,
// activate and acknowledge the active release of every deployment that has configuration sync on
// (bootstrapping a first release from an embedded runtime when a deployment has none), and upload
// each deployment's runtime trace records from the local store's outbox. The first failure ends the
// pass with its text; what was done before it stays done. The relay session runs a pass after each
// welcome, every 30 s and on "runtime.config.changed"; a pass itself neither retries nor schedules.

#include "common/result.hpp"
#include "common/uuid.hpp"
#include "gateway/control/control_client.hpp"
#include "gateway/relay/relay_session_config.hpp"
#include "gateway/session/session_record.hpp"

#include <optional>
#include <string>
#include <vector>

namespace wexo::control {

// Records read from the outbox per page; each deployment gets at most this many per pass.
inline constexpr std::size_t TRACE_RECORDS_PER_PASS = 1000;
inline constexpr std::size_t TRACE_RECORDS_PER_BATCH = 100;

// The deployment chosen for the embedded runtime, as trace records are handed to it.
struct EmbeddedRuntimeBinding {
  std::string runtime_project_id;
  Uuid deployment_id;
  std::string project_slug;
};

// The pass. `options` reach the control client the pass builds (deadlines, clock, host resolver).
asio::awaitable<Result<void, std::string>> sync_runtime_configuration(const gateway::RelaySessionConfig& config,
                                                                      const gateway::GatewaySessionRecord& record,
                                                                      ControlClientOptions options = {});

// The deployment of the embedded runtime: select_runtime_deployment's rules.
const RuntimeDeploymentConfiguration* select_embedded_deployment(
    const std::vector<RuntimeDeploymentConfiguration>& deployments, std::string_view runtime_project_id,
    const std::optional<std::string>& app_id, const std::optional<Uuid>& guest_deployment_id);

// The records that go up for one deployment, in order: those under its projectSlug, and those under
// the embedded runtime's project id when the binding names this deployment (re-keyed to its slug).
std::vector<runtime::RuntimeTraceRecord> select_deployment_trace_records(
    const std::vector<runtime::RuntimeTraceRecord>& records, const Uuid& deployment_id, std::string_view project_slug,
    const std::optional<EmbeddedRuntimeBinding>& binding);

}  // namespace wexo::control
