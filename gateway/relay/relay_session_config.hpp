#pragma once
// RelaySessionConfig: the settings of one gateway run, read (never changed) by the reconnect loop,
// every relay session and the tasks they start.

#include "common/bytes.hpp"
#include "common/json/value.hpp"
#include "gateway/protocol/handshake.hpp"
#include "gateway/relay/agent_gateway_provider.hpp"
#include "gateway/relay/capture_queue.hpp"
#include "gateway/relay/route_overrides.hpp"
#include "gateway/relay/status_observer.hpp"
#include "gateway/telemetry/embedded_telemetry.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace wexo::runtime {
class RuntimeApplication;
}

namespace wexo::gateway {

struct RelaySessionConfig {
  std::optional<std::string> follow_up;            // first candidate for the hello's `followup`
  Json gateway_metadata;                           // an object's members start the hello metadata
  std::string server_url;                          // the Server address
  std::vector<AgentGatewayProviderRef> providers;  // the providers this gateway serves
  std::vector<protocol::AgentDescriptor> agents;   // offered in the hello
  std::optional<Bytes> pinned_certificate;         // DER; the only trusted Server certificate
  std::optional<std::string> fallback_follow_up;   // second candidate; disables the guest bootstrap
  std::shared_ptr<RouteOverrides> route_overrides;
  StatusObserverRef observer;
  std::optional<CaptureSink> capture;  // where every invocation's end is offered for capture
  telemetry::ProviderModelIndexRef provider_model_index;
  telemetry::EmbeddedMonitorLinkRef live_monitor;  // only the mobile library's in-app gateway
  bool guest_bootstrap = false;
  bool quiet = false;  // no console output
  std::optional<std::filesystem::path> session_file;
  std::string runtime_store_file;  // the runtime's local store
  std::shared_ptr<runtime::RuntimeApplication> embedded_runtime;
};

}  // namespace wexo::gateway
