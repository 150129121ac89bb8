#pragma once
// The guard a route's callers meet, as a label on the route (RouteOptions::credential), and the hook
// that checks a request's token against it from the request's head (Router::credential_check). The
// router only carries the label; the checks themselves live above the route folders
// (server/credential_head_check.hpp), since they call the routes' own guards.

#include <functional>
#include <optional>

#include "common/async/awaitable.hpp"
#include "common/net/http_message.hpp"
#include "server/router/request_context.hpp"

namespace wexo::server::router {

// The guard a route's callers meet: which of them a request's token is checked against.
enum class Credential {
  none,                     // no bearer token: the Console's cookie, a key in the body, public routes
  bearer,                   // a token the route reads in its own way: only its absence is refused
  operator_token,           // auth::require_operator, auth::require_admin_operator
  app_operator,             // auth::authorize_project_by_slug for project:write, the App of the path's {slug}
  app_reader,               // auth::authorize_project_by_slug for project:read
  app_operator_by_id,       // auth::authorize_project_by_id for project:write, the App of the path's {id}
  app_reader_by_id,         // auth::authorize_project_by_id for project:read
  project_key,              // api::authenticate_project_request: the admin key or a project API key
  project_key_or_operator,  // a deployment credential, else api::authenticate_project_request
  trace_reader,             // api::authorize_trace_access, the App of the path's {slug}
  gateway_credential,       // auth::authenticate_gateway_credential: an Agent Gateway's device token
  runtime_caller,           // runtime_extensions::authenticate_runtime_request: a key or launch token
  runtime_extension,        // runtime_extensions::authenticate_extension, of the path's {extension_id}
};

// The refusal of `credential`'s guard for the request's token, or none to let the request go on.
using CredentialCheck =
    std::function<asio::awaitable<std::optional<net::HttpResponse>>(Credential credential, RequestContext& context)>;

}  // namespace wexo::server::router
