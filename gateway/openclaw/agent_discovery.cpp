/*
 * Asks an OpenClaw Gateway for its model list and turns the entries into agent descriptors.
 * discover_openclaw_agents runs the request loop under one time budget and hands the last response
 * to agents_of_answer, which checks status and body before read_openclaw_model_agents walks the
 * entries. That reader does not log: it returns the refused ids beside the accepted agents, and
 * agents_of_answer writes the warnings.
 */
#include "gateway/openclaw/agent_discovery.hpp"

#include <algorithm>
#include <set>

#include "common/json/member.hpp"
#include "common/json/reader.hpp"
#include "common/log/log.hpp"
#include "common/text/debug_quote.hpp"
#include "common/text/echoed_text.hpp"
#include "common/text/unicode.hpp"
#include "common/text/utf8_length.hpp"
#include "gateway/openclaw/discovery_retry.hpp"
#include "gateway/openclaw/http_request.hpp"
#include "gateway/openclaw/response_status.hpp"
#include "gateway/protocol/field_checks.hpp"

namespace wexo::openclaw {
namespace {

constexpr std::string_view kModelPrefix = "openclaw";
constexpr std::string_view kRuleLength = "3 to 128 bytes";
constexpr std::string_view kRuleBytes = "only ASCII letters, digits, '-', '.', ':' and '_'";

spdlog::logger& openclaw_log() {
  static spdlog::logger& logger = log::get("wexo::openclaw");
  return logger;
}

protocol::AgentDescriptor fallback_agent() {
  return {"default", "Default agent", Json::object({{"model", "openclaw/default"}})};
}

// The agent id of a trimmed model id, or none when the model is no agent.
std::optional<std::string_view> agent_id_of(std::string_view model_id) {
  // The `<=` guarantees a character after the prefix, so the index below is in range.
  // "openclaw/main" gives "main", "openclawx" fails on its separator, and "openclaw/" gives an
  // empty id that the length rule refuses later.
  if (model_id.size() <= kModelPrefix.size() || !model_id.starts_with(kModelPrefix)) return std::nullopt;
  const char separator = model_id[kModelPrefix.size()];
  if (separator != '/' && separator != ':') return std::nullopt;
  return model_id.substr(kModelPrefix.size() + 1);
}

// The part of the identifier rule an agent id breaks, or none when it keeps the rule.
std::optional<std::string_view> broken_identifier_rule(std::string_view agent_id) {
  // Length is tested first, so an id that breaks both rules, such as "a!", reports only the
  // length.
  if (agent_id.size() < protocol::MIN_PROTOCOL_IDENTIFIER_BYTES ||
      agent_id.size() > protocol::MAX_PROTOCOL_IDENTIFIER_BYTES) {
    return kRuleLength;
  }
  if (!std::all_of(agent_id.begin(), agent_id.end(), protocol::is_identifier_byte)) return kRuleBytes;
  return std::nullopt;
}

// What one answer of the model list gives, the skipped agent ids logged.
Result<std::vector<protocol::AgentDescriptor>, std::string> agents_of_answer(const OpenClawHttpResponse& response) {
  // Must come before the general status check, so that a 404 gives the hint about the setting to
  // enable instead of a plain status error.
  if (response.status == 404) return unexpected(std::string(kOpenClawDiscoveryUnavailable));
  WEXO_CHECK(check_openclaw_response_status(response, "agent discovery"));
  const auto models = json::read_json(response.body);
  if (!models) return unexpected(std::string(kOpenClawDiscoveryUnavailable));
  OpenClawModelAgents read = read_openclaw_model_agents(*models);
  // Logged before the empty check, so the skipped ids are on record even when the call then fails
  // for having no agents.
  for (const RefusedOpenClawAgent& refused : read.refused) {
    openclaw_log().warn("OpenClaw agent skipped for its id agent_id={} rule={}",
                        debug_quote(echoed_text(refused.agent_id)), debug_quote(refused.rule));
  }
  if (read.agents.empty()) return unexpected(std::string("OpenClaw returned no agent models"));
  return std::move(read.agents);
}

}  // namespace

OpenClawModelAgents read_openclaw_model_agents(const Json& models) {
  OpenClawModelAgents out;
  const Json* data = json::find_member(models, "data");
  if (data == nullptr || !data->is_array()) return out;
  std::set<std::string, std::less<>> taken;
  std::set<std::string, std::less<>> refused;
  bool default_listed = false;
  for (const Json& entry : *data) {
    // Only accepted agents count towards the cap; refused and repeated ids use up no place.
    // Entries after the last accepted one are not looked at, so their bad ids go unreported.
    if (out.agents.size() == MAX_DISCOVERED_OPENCLAW_AGENTS) break;
    const Json* id = json::find_member(entry, "id");
    if (id == nullptr || !id->is_string()) continue;
    const std::string_view model_id = trim_whitespace(id->get_ref<const std::string&>());
    // Tested before agent_id_of, which would otherwise turn "openclaw/default" into an ordinary
    // agent named by its id.
    if (model_id == "openclaw" || model_id == "openclaw/default") {
      default_listed = true;
      continue;
    }
    const auto agent_id = agent_id_of(model_id);
    if (!agent_id) continue;
    if (const auto rule = broken_identifier_rule(*agent_id)) {
      if (refused.emplace(*agent_id).second) out.refused.push_back({std::string(*agent_id), *rule});
      continue;
    }
    // Uniqueness is by agent id, not model id: "openclaw/main" followed by "openclaw:main" gives
    // one agent, with the first entry's name.
    if (!taken.emplace(*agent_id).second) continue;
    const std::string name = json::trimmed_string_member(entry, "name").value_or(std::string(*agent_id));
    out.agents.push_back(
        {std::string(*agent_id), std::string(utf8_prefix(name, MAX_OPENCLAW_AGENT_NAME_CHARS)), Json::object()});
  }
  // The fallback stands in only for an empty list: "openclaw/default" listed with "openclaw/main"
  // gives just "main".
  if (out.agents.empty() && default_listed) out.agents.push_back(fallback_agent());
  return out;
}

std::vector<protocol::AgentDescriptor> openclaw_agents_from_models(const Json& models) {
  return read_openclaw_model_agents(models).agents;
}

// Endpoint and token are taken by value, so the coroutine owns them across its suspensions;
// `clock` is a reference and must outlive the awaited call.
asio::awaitable<Result<std::vector<protocol::AgentDescriptor>, std::string>> discover_openclaw_agents(
    OpenClawEndpoint endpoint, std::optional<std::string> token, async::Clock& clock) {
  const auto deadline = clock.deadline_after(kOpenClawDiscoveryTimeout);
  std::optional<OpenClawHttpResponse> unavailable;  // the last 503 waited on
  std::chrono::milliseconds waited{0};
  for (;;) {
    // Recomputed on each pass, so a retry gets only what earlier requests and waits left over. The
    // cast truncates: less than 1 ms counts as nothing left.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock.steady_now());
    // If the sleep overran the deadline, the saved 503 becomes the result instead of a request
    // being sent with no time.
    if (unavailable && left.count() <= 0) co_return agents_of_answer(*unavailable);
    OpenClawHttpRequest request{left, endpoint, "GET", "/v1/models", {}, token};
    auto sending = openclaw_http_request(std::move(request));
    auto response = co_await std::move(sending);
    if (!response) co_return unexpected(std::move(response).error());
    const auto wait = openclaw_retry_wait(*response);
    // A response is final when it asks for no retry, when its wait would push the total over the
    // cap, or when the wait would end at or after the deadline. A total exactly at the cap is
    // still allowed.
    if (!wait || waited + *wait > kMaxOpenClawRetryWaits || clock.steady_now() + *wait >= deadline) {
      co_return agents_of_answer(*response);
    }
    unavailable = std::move(response).value();
    auto sleeping = clock.sleep_for(*wait);
    co_await std::move(sleeping);
    waited += *wait;
  }
}

}  // namespace wexo::openclaw
