#pragma once
// GET /{project_slug}/v1/agents: the catalogue of an App's agent profiles on the invocation side.
// Each entry is a profile with an active version: its identity, that version's number, the kinds of
// its capabilities and its presentation document. It invokes nothing and writes nothing.

#include "common/async/awaitable.hpp"
#include "common/json/value.hpp"
#include "common/net/http_headers.hpp"
#include "common/result.hpp"
#include "server/db/profile_rows.hpp"
#include "server/error/api_error.hpp"
#include "server/router/extractors.hpp"
#include "server/state/app_state.hpp"

namespace wexo::server::api {

// {"capabilities","description" (null when none),"id","name","presentation","slug","version"}
Json invocation_agent_entry(const db::ActiveProfileSummary& profile);

// In order: the caller (401 before the App is read), the App (404, also for a disabled App), and
// for a key: another App's (AgentAccessDenied), `agents` none (EndpointAccessDenied; read and write
// pass), its selected profiles. Answers {"data":[...sorted by slug],"object":"list"}.
asio::awaitable<Result<Json, ApiError>> list_invocation_agents(const AppState& state,
                                                               router::Param<"project_slug"> slug,
                                                               const net::HttpHeaders& headers);

}  // namespace wexo::server::api
