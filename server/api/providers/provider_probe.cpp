#include "server/api/providers/provider_probe.hpp"

#include <utility>

#include <boost/asio/this_coro.hpp>

#include "common/json/reader.hpp"
#include "common/json/value.hpp"
#include "gateway/openclaw/health_probe.hpp"
#include "runtime/providers/local_models.hpp"
#include "runtime/providers/provider_http.hpp"
#include "server/api/invocation/capability_targets.hpp"
#include "server/api/validation/field_rules.hpp"
#include "server/error/plain_texts.hpp"
#include "server/settings/server_config.hpp"

namespace wexo::server::api {

namespace {

ProbeOutcome online() { return ProbeOutcome{"online", std::nullopt}; }
ProbeOutcome offline(std::string message) { return ProbeOutcome{"offline", std::move(message)}; }

asio::awaitable<ProbeOutcome> probe_http(const AppState& state, const ResolvedProviderConnection& connection,
                                         bool elevenlabs) {
  const ServerConfig& config = *state.config;
  auto executor = co_await asio::this_coro::executor;
  auto built = runtime::build_provider_http_client(executor, std::chrono::milliseconds(kProviderProbeTimeout), nullptr,
                                                   provider_address_policy(config));
  if (!built) co_return offline(std::move(built).error());
  net::HttpClient client = std::move(built).value();
  auto url = runtime::provider_url(connection.base_url, "models");
  if (!url) co_return offline(std::move(url).error());

  net::HttpClientRequest request{.method = "GET", .url = std::move(url).value()};
  if (auto authorized = runtime::apply_bearer_auth(request, connection.token); !authorized) {
    co_return offline("provider probe failed: " + authorized.error());
  }
  if (elevenlabs) {
    const std::string key = connection.token.value_or("");
    if (!runtime::is_header_safe(key)) {
      co_return offline("provider probe failed: provider API key contains characters a header cannot hold");
    }
    request.headers.add("xi-api-key", key);
  }
  auto sending = client.send(std::move(request));
  auto response = co_await std::move(sending);
  if (!response) co_return offline(runtime::provider_send_failure("provider probe failed: ", response.error()));
  if (response->status >= 200 && response->status <= 299) {
    ProbeOutcome outcome = online();
    if (!elevenlabs) outcome.models = listed_model_ids(response->body);
    co_return outcome;
  }
  // A self-hosted Server never shows what an owner-supplied host answered.
  ProbeOutcome refused = config.deployment_mode == DeploymentMode::self_hosted
                             ? offline("provider probe failed: HTTP " + std::to_string(response->status))
                             : offline(runtime::provider_failure_message("probe", response->status, response->body));
  refused.http_status = response->status;
  co_return refused;
}

asio::awaitable<ProbeOutcome> probe_openclaw(const ResolvedProviderConnection& connection) {
  auto checking = openclaw::check_openclaw_health(connection.base_url);
  const openclaw::OpenClawProbeReport report = co_await std::move(checking);
  switch (report.status) {
    case openclaw::OpenClawProbeStatus::Online: co_return online();
    case openclaw::OpenClawProbeStatus::Unsupported: co_return ProbeOutcome{"unsupported", report.message.value_or("")};
    case openclaw::OpenClawProbeStatus::Offline: break;
  }
  co_return offline(report.message.value_or(std::string(openclaw::kOpenClawUnhealthy)));
}

ProbeOutcome probe_local_whisper(const AppState& state, const ResolvedProviderConnection& connection) {
  std::string model;
  if (auto found = connection.config.find("model"); found != connection.config.end() && found->is_string()) {
    model = found->get<std::string>();
  }
  const auto path = runtime::local_model_path(state.config->home_dir, model);
  if (auto missing = whisper_model_missing_message(path, state.config->home_dir, model)) {
    return offline(std::move(*missing));
  }
  return online();
}

}  // namespace

std::vector<std::string> listed_model_ids(std::string_view body) {
  std::vector<std::string> ids;
  auto parsed = json::read_json(body);
  if (!parsed || !parsed->is_object()) return ids;
  const auto data = parsed->find("data");
  if (data == parsed->end() || !data->is_array()) return ids;
  for (const Json& entry : *data) {
    if (ids.size() == kMaxListedModels) break;
    if (!entry.is_object()) continue;
    const auto id = entry.find("id");
    if (id == entry.end() || !id->is_string()) continue;
    auto checked = validate_required_text("model id", id->get_ref<const std::string&>(), 256);
    if (checked) ids.push_back(std::move(checked).value());
  }
  return ids;
}

asio::awaitable<ProbeOutcome> probe_provider(const AppState& state, const ResolvedProviderConnection& connection) {
  const std::string& type = connection.provider_type;
  if (type == "openai-compatible" || type == "elevenlabs") {
    auto probing = probe_http(state, connection, type == "elevenlabs");
    co_return co_await std::move(probing);
  }
  if (type == "openclaw") {
    auto probing = probe_openclaw(connection);
    co_return co_await std::move(probing);
  }
  if (type == "local-whisper") co_return probe_local_whisper(state, connection);
  if (type == "llama") co_return online();
  co_return ProbeOutcome{"unsupported", "unsupported provider type " + type};
}

}  // namespace wexo::server::api
