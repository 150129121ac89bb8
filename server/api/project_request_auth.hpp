#pragma once
// Who calls an App's invocation routes and trace reads: the operator holding the admin key, or the
// holder of one active project API key. Keys are looked up by their tagged digest among the
// unrevoked keys, never compared in the clear.
//
//   auto authenticating = authenticate_project_request(state, headers);
//   WEXO_CO_TRY(auto caller, co_await std::move(authenticating));
//   if (caller.api_key && caller.api_key->project_id != project.id) ...   // the route's own check

#include <optional>
#include <string_view>
#include <vector>

#include "common/async/awaitable.hpp"
#include "common/net/http_headers.hpp"
#include "common/result.hpp"
#include "common/uuid.hpp"
#include "server/auth/api_key.hpp"
#include "server/db/project_rows.hpp"
#include "server/error/api_error.hpp"
#include "server/state/app_state.hpp"

namespace wexo::server::api {

// The operator (the admin key) or an active project API key of any App.
struct AuthenticatedCaller {
  std::optional<auth::ApiKeyRecord> api_key;  // none: the operator

  bool is_operator() const { return !api_key.has_value(); }
};

// What a caller may read of one App's traces.
struct TraceAccess {
  db::ProjectRecord project;
  // None: every trace of the App. Some: only the traces of these profiles (the key's Selected list,
  // in its order).
  std::optional<std::vector<Uuid>> profile_filter;
};

// The admin key under either scheme is the operator, without touching the database; a deployment
// credential never is. Otherwise the "Bearer " key (project_api_key_token) is looked up by digest:
// Unauthorized without one, Forbidden when no unrevoked key has its digest, Database.
asio::awaitable<Result<AuthenticatedCaller, ApiError>> authenticate_project_request(const AppState& state,
                                                                                    const net::HttpHeaders& headers);

// Unauthorized without any token; the App's NotFound / Database; then the admin key or the owner's
// credential (project:read) reads everything. Otherwise a "Bearer " text with the project-key prefix
// must be an active key (Forbidden) of this App (AgentAccessDenied) with `project` read or write
// (EndpointAccessDenied), and reads its scope; a text without the prefix gets the operator check's
// error.
asio::awaitable<Result<TraceAccess, ApiError>> authorize_trace_access(std::string_view slug, const AppState& state,
                                                                      const net::HttpHeaders& headers);

}  // namespace wexo::server::api
