#include "gateway/openclaw/agent_discovery.hpp"

#include <algorithm>
#include <set>

#include "common/json/member.hpp"
#include "common/json/reader.hpp"
#include "common/text/unicode.hpp"
#include "common/text/utf8_length.hpp"
#include "gateway/openclaw/http_request.hpp"
#include "gateway/openclaw/response_status.hpp"
#include "gateway/protocol/field_checks.hpp"

namespace wexo::openclaw {
namespace {

constexpr std::string_view kModelPrefix = "openclaw";

protocol::AgentDescriptor fallback_agent() {
  return {"default", "Default agent", Json::object({{"model", "openclaw/default"}})};
}

// The agent id of a trimmed model id, or none when the model is no agent.
std::optional<std::string_view> agent_id_of(std::string_view model_id) {
  if (model_id.size() <= kModelPrefix.size() || !model_id.starts_with(kModelPrefix)) return std::nullopt;
  const char separator = model_id[kModelPrefix.size()];
  if (separator != '/' && separator != ':') return std::nullopt;
  const std::string_view agent_id = model_id.substr(kModelPrefix.size() + 1);
  if (agent_id.size() < protocol::MIN_PROTOCOL_IDENTIFIER_BYTES || agent_id.size() > protocol::MAX_PROTOCOL_IDENTIFIER_BYTES ||
      !std::all_of(agent_id.begin(), agent_id.end(), protocol::is_identifier_byte)) {
    return std::nullopt;
  }
  return agent_id;
}

}  // namespace

std::vector<protocol::AgentDescriptor> openclaw_agents_from_models(const Json& models) {
  std::vector<protocol::AgentDescriptor> agents;
  const Json* data = json::find_member(models, "data");
  if (data == nullptr || !data->is_array()) return agents;
  std::set<std::string, std::less<>> taken;
  bool default_listed = false;
  for (const Json& entry : *data) {
    if (agents.size() == MAX_DISCOVERED_OPENCLAW_AGENTS) break;
    const Json* id = json::find_member(entry, "id");
    if (id == nullptr || !id->is_string()) continue;
    const std::string_view model_id = trim_whitespace(id->get_ref<const std::string&>());
    if (model_id == "openclaw" || model_id == "openclaw/default") {
      default_listed = true;
      continue;
    }
    const auto agent_id = agent_id_of(model_id);
    if (!agent_id || !taken.emplace(*agent_id).second) continue;
    const std::string name = json::trimmed_string_member(entry, "name").value_or(std::string(*agent_id));
    agents.push_back({std::string(*agent_id), std::string(utf8_prefix(name, MAX_OPENCLAW_AGENT_NAME_CHARS)),
                      Json::object()});
  }
  if (agents.empty() && default_listed) agents.push_back(fallback_agent());
  return agents;
}

asio::awaitable<Result<std::vector<protocol::AgentDescriptor>, std::string>> discover_openclaw_agents(
    OpenClawEndpoint endpoint, std::optional<std::string> token) {
  OpenClawHttpRequest request{kOpenClawDiscoveryTimeout, std::move(endpoint), "GET", "/v1/models", {}, std::move(token)};
  auto sending = openclaw_http_request(std::move(request));
  auto response = co_await std::move(sending);
  if (!response) co_return unexpected(std::move(response).error());
  WEXO_CO_CHECK(check_openclaw_response_status(*response, "agent discovery"));
  const auto models = json::read_json(response->body);
  if (!models) {
    co_return unexpected(std::string("OpenClaw agent discovery is unavailable; enable gateway.http.endpoints.chatCompletions"));
  }
  auto agents = openclaw_agents_from_models(*models);
  if (agents.empty()) co_return unexpected(std::string("OpenClaw returned no agent models"));
  co_return agents;
}

}  // namespace wexo::openclaw
