#include "gateway/relay/relay_hello.hpp"

namespace wexo::gateway {

std::optional<std::string> hello_follow_up(const RelaySessionConfig& config, const GatewaySessionRecord& record) {
  if (config.follow_up) return config.follow_up;
  if (config.fallback_follow_up) return config.fallback_follow_up;
  if (record.pairing) return record.pairing->request_id.to_string();
  return std::nullopt;
}

std::vector<std::string> hello_features(bool live_monitor) {
  std::vector<std::string> features{"config-sync-v1", "trace-upload-v1", "embedded-runtime-v1",
                                    "trace.application-feedback.v1", "agent.invocation-activity.v1"};
  if (live_monitor) {
    features.emplace_back("embedded-live-monitor-v1");
    features.emplace_back("runtime-host-metrics-v1");
  }
  return features;
}

Json hello_metadata(const RelaySessionConfig& config) {
  Json metadata = config.gateway_metadata.is_object() ? config.gateway_metadata : Json::object();
  metadata["adapter"] = std::string(GATEWAY_ADAPTER);
  Json features = Json::array();
  for (std::string& feature : hello_features(config.live_monitor != nullptr)) features.push_back(std::move(feature));
  metadata["features"] = std::move(features);
  Json providers = Json::array();
  for (const AgentGatewayProviderRef& provider : config.providers) {
    Json entry = Json::object();
    entry["id"] = provider->provider_key();
    entry["type"] = provider->provider_type();
    providers.push_back(std::move(entry));
  }
  metadata["providers"] = std::move(providers);
  metadata["version"] = std::string(GATEWAY_VERSION);
  return metadata;
}

}  // namespace wexo::gateway
