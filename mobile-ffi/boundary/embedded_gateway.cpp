#include "mobile-ffi/boundary/embedded_gateway.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

#include "gateway/server_address.hpp"
#include "gateway/session/session_record.hpp"
#include "mobile-ffi/boundary/embedded_agents.hpp"

namespace wexo::mobile_ffi {
namespace {

using runtime::RuntimeError;

std::string public_text(const RuntimeError& error) { return error.public_message(); }

// The runtime's active manifest; else the manifest of the persisted active release, read but not
// activated.
Result<runtime::RuntimeManifest, std::string> served_manifest(const runtime::RuntimeApplication& runtime) {
  auto current = runtime.current_manifest();
  if (!current) return unexpected(public_text(current.error()));
  if (*current) return std::move(**current);
  auto active = runtime.active_release_version();
  if (!active) return unexpected(public_text(active.error()));
  if (*active) {
    auto releases = runtime.releases();
    if (!releases) return unexpected(public_text(releases.error()));
    auto found = std::find_if(releases->begin(), releases->end(),
                              [&](const runtime::RuntimeRelease& release) { return release.version == **active; });
    if (found != releases->end()) return std::move(found->manifest);
  }
  return unexpected(std::string(kGatewayRequiresRelease));
}

}  // namespace

Outcome<std::shared_ptr<EmbeddedGateway>> EmbeddedGateway::create(std::shared_ptr<EmbeddedRuntime> runtime,
                                                                  WexoEmbeddedGatewayConfig config) {
  EmbeddedGatewayConfig checked;
  checked.pinned_certificate = std::move(config.server_certificate_der);
  auto metadata = parse_json_field(config.gateway_metadata_json, "gateway metadata");
  if (!metadata) return unexpected(WexoRuntimeError::from(metadata.error()));
  if (!metadata->is_object()) {
    return unexpected(WexoRuntimeError::invalid_config(std::string(kGatewayMetadataNotObject)));
  }
  checked.gateway_metadata = std::move(*metadata);
  if (auto url = gateway::agent_gateway_connect_url(config.server_url); !url) {
    return unexpected(WexoRuntimeError::invalid_config(std::move(url).error()));
  }
  if (checked.pinned_certificate && checked.pinned_certificate->empty()) {
    return unexpected(WexoRuntimeError::invalid_config(std::string(kPinnedCertificateEmpty)));
  }
  if (config.runtime_database_path.empty()) {
    return unexpected(WexoRuntimeError::invalid_config(std::string(kRuntimeDatabasePathRequired)));
  }
  checked.server_url = std::move(config.server_url);
  checked.runtime_database_path = std::move(config.runtime_database_path);
  return std::make_shared<EmbeddedGateway>(std::move(runtime), std::move(checked));
}

Outcome<void> EmbeddedGateway::start(std::string_view machine_private_key, std::optional<std::string> device_token,
                                     std::optional<std::string> enrollment_token, bool capture_monitor_io) {
  auto synced = runtime_->sync_embedded_release();
  if (!synced) return unexpected(std::move(synced).error());
  auto identity = gateway::MachineIdentity::from_private_key(machine_private_key);
  if (!identity) return unexpected(WexoRuntimeError::runtime(std::move(identity).error()));
  auto started = start_embedded_gateway(std::move(*identity), std::move(device_token), std::move(enrollment_token),
                                        capture_monitor_io);
  if (!started) return unexpected(WexoRuntimeError::runtime(std::move(started).error()));
  return {};
}

Outcome<void> EmbeddedGateway::stop() {
  auto stopped = stop_embedded_gateway();
  if (!stopped) return unexpected(WexoRuntimeError::runtime(std::move(stopped).error()));
  return {};
}

Result<void, std::string> EmbeddedGateway::start_embedded_gateway(gateway::MachineIdentity identity,
                                                                  std::optional<std::string> device_token,
                                                                  std::optional<std::string> enrollment_token,
                                                                  bool capture) {
  WEXO_CHECK(identity.ensure_matches_private_key());
  if (device_token) WEXO_CHECK(gateway::check_gateway_device_token(*device_token));
  const runtime::RuntimeApplication& runtime = runtime_->runtime();
  WEXO_TRY(runtime::RuntimeManifest manifest, served_manifest(runtime));
  std::vector<gateway::AgentGatewayProviderRef> providers;
  for (auto& provider : build_gateway_providers(manifest, runtime, runtime_->worker())) providers.push_back(provider);
  std::vector<protocol::AgentDescriptor> agents = build_agent_descriptors(manifest);
  auto model_table = std::make_shared<const telemetry::ProviderModelIndex>(build_model_table(agents));

  auto launched = lifecycle_.write([&](std::optional<EmbeddedGatewayWorker>& slot) -> Result<void, std::string> {
    if (slot) {
      if (!slot->finished()) return {};  // one worker at a time; it keeps running unchanged
      EmbeddedGatewayWorker ended = std::move(*slot);
      slot.reset();
      if (!ended.join()) return unexpected(std::string(kGatewayWorkerStoppedUnexpectedly));
    }
    EmbeddedTelemetry telemetry = EmbeddedTelemetry::create();
    WEXO_CHECK(install_embedded_observers(runtime, telemetry, capture));
    WEXO_CHECK(cells_->set_status(WexoEmbeddedGatewayState::connecting));
    WEXO_CHECK(cells_->clear_guest_project());
    EmbeddedGatewayWorkerInputs inputs{.config = config_,
                                       .identity = std::move(identity),
                                       .device_token = std::move(device_token),
                                       .enrollment_token = std::move(enrollment_token),
                                       .providers = std::move(providers),
                                       .agents = std::move(agents),
                                       .model_table = std::move(model_table),
                                       .telemetry = std::move(telemetry),
                                       .runtime = runtime,
                                       .cells = cells_};
    try {
      slot.emplace(std::move(inputs));
    } catch (const std::system_error& failure) {
      (void)clear_embedded_observers(runtime);
      std::string text = failure.what();
      if (!cells_->set_status(WexoEmbeddedGatewayState::failed, text))
        return unexpected(std::string(kGatewayStatusUnavailable));
      return unexpected(std::move(text));
    }
    return {};
  });
  if (!launched) return unexpected(std::string(kGatewayLifecycleUnavailable));
  return std::move(*launched);
}

Result<void, std::string> EmbeddedGateway::stop_embedded_gateway() {
  auto taken =
      lifecycle_.write([](std::optional<EmbeddedGatewayWorker>& slot) { return std::exchange(slot, std::nullopt); });
  if (!taken) return unexpected(std::string(kGatewayLifecycleUnavailable));
  if (std::optional<EmbeddedGatewayWorker>& worker = *taken) {
    worker->signal_stop();
    if (!worker->join()) return unexpected(std::string(kGatewayWorkerStoppedUnexpectedly));
    WEXO_CHECK(clear_embedded_observers(runtime_->runtime()));
  }
  return cells_->set_status(WexoEmbeddedGatewayState::stopped);
}

}  // namespace wexo::mobile_ffi
