/*
 * Turns the agents JSON of stored gateway sessions into one flat list without duplicates. Both
 * coroutines read session rows from the database, for all gateways or for a given list of them,
 * and hand the rows to the same function, which touches no database; a failed read is returned
 * before it runs. The order of the rows decides which of two duplicates survives.
 */
#include "server/db/agent_candidates.hpp"

#include <unordered_set>

#include "common/json/member.hpp"
#include "common/text/unicode.hpp"

namespace wexo::server::db {

namespace {

// The three parts, each preceded by its length, so no two distinct triples share a key.
std::string candidate_key(std::string_view gateway_id, std::string_view provider_key, std::string_view agent_id) {
  std::string key;
  // The 24 covers three colons and 21 digits of lengths; a longer key just makes the string grow.
  key.reserve(gateway_id.size() + provider_key.size() + agent_id.size() + 24);
  for (std::string_view part : {gateway_id, provider_key, agent_id}) {
    // ("gw", "", "a1") becomes "2:gw0:2:a1". Without the lengths, ("ab", "c", "") and ("a", "bc",
    // "") would both read "abc".
    key += std::to_string(part.size());
    key += ':';
    key += part;
  }
  return key;
}

}  // namespace

std::vector<GatewayAgentEntry> agent_candidates_from_sessions(std::span<const GatewaySessionRow> sessions) {
  std::vector<GatewayAgentEntry> candidates;
  std::unordered_set<std::string> seen;
  for (const GatewaySessionRow& session : sessions) {
    if (!session.agents.is_array()) continue;
    for (const Json& element : session.agents) {
      const Json* id_member = json::find_member(element, "id");
      if (id_member == nullptr || !id_member->is_string()) continue;
      const std::string_view id = trim_whitespace(id_member->get_ref<const std::string&>());
      if (id.empty()) continue;
      const Json* metadata_member = json::find_member(element, "metadata");
      Json metadata = metadata_member != nullptr && metadata_member->is_object() ? *metadata_member : Json::object();
      const Json* provider_key = json::find_member(metadata, "providerKey");
      // This view points into the local metadata, so the key must be built before metadata is
      // moved into the entry below.
      std::string_view key;
      if (provider_key != nullptr && provider_key->is_string()) key = provider_key->get_ref<const std::string&>();
      // Reached after the id checks, so a skipped element never claims a key; insert reports false
      // for a triple already taken.
      if (!seen.insert(candidate_key(session.gateway_id, key, id)).second) continue;
      const Json* name = json::find_member(element, "name");
      candidates.push_back(GatewayAgentEntry{
          .gateway_id = session.gateway_id,
          .id = std::string(id),
          .name = name != nullptr && name->is_string() ? discovered_agent_name(name->get_ref<const std::string&>(), id)
                                                       : std::string(id),
          .status = session.status,
          .metadata = std::move(metadata),
      });
    }
  }
  return candidates;
}

Awaitable<Result<std::vector<GatewayAgentEntry>, ApiError>> gateway_agent_candidates(const Database& database) {
  WEXO_CO_TRY(const std::vector<GatewaySessionRow> sessions, co_await database.list_gateway_sessions());
  co_return agent_candidates_from_sessions(sessions);
}

Awaitable<Result<std::vector<GatewayAgentEntry>, ApiError>> gateway_agent_candidates(
    const Database& database, std::vector<std::string> gateway_ids) {
  // A named awaitable: the moved list must not be a temporary of the co_await (g++ 12).
  auto listing = database.list_gateway_sessions_of(std::move(gateway_ids));
  WEXO_CO_TRY(const std::vector<GatewaySessionRow> sessions, co_await std::move(listing));
  co_return agent_candidates_from_sessions(sessions);
}

}  // namespace wexo::server::db
