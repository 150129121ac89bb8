#pragma once
// The App's agents that can become profiles: the candidates (archived profiles it can restore and
// agents its deployments' gateways advertise) and the import of one advertised agent.

#include "common/async/awaitable.hpp"
#include "common/json/value.hpp"
#include "common/net/http_headers.hpp"
#include "common/result.hpp"
#include "server/api/models/binding_models.hpp"
#include "server/router/extractors.hpp"
#include "server/router/reply.hpp"
#include "server/state/app_state.hpp"

namespace wexo::server::api {

using AgentAppSlug = router::Param<"slug">;

// GET /v1/apps/{slug}/agent-candidates: {"candidates":[...]}, the archived profiles whose provider
// key the App knows (a provider connection's, or an advertised agent's scoped key) first, in the
// order of list_archived_agents, then the agents that the gateways of the App's deployments
// advertise, newest session first, that no unarchived or archived profile of the App serves.
asio::awaitable<Result<Json, ApiError>> list_agent_candidates(const AppState& state, const net::HttpHeaders& headers,
                                                              AgentAppSlug slug);

// POST /v1/apps/{slug}/agents/import: 201 with the profile detail document of the agent's profile,
// whose binding is a member of the App. The body's gatewayId, agentId and providerKey (the scoped
// key the candidates show) are trimmed and checked as identifiers; the gateway must be assigned to
// one of the App's deployments, for the admin key too (Forbidden); the agent must be advertised by
// a session of that gateway under that key, whatever the session's status (NotFound). A profile of
// the App already bound to the agent is reconnected instead of created, and restored when archived.
asio::awaitable<Result<router::WithStatus<JsonResponse>, ApiError>> import_project_agent(
    const AppState& state, const net::HttpHeaders& headers, AgentAppSlug slug,
    router::JsonBody<ImportProjectAgent> body);

}  // namespace wexo::server::api
