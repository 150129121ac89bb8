#pragma once
// The guards of the operator routes, called by a handler after it has read its inputs and before it
// does anything else. Each lets the request through or returns the ApiError to answer with.
//
//   global routes            require_admin_operator (the admin key alone) or require_operator
//   /v1/apps/{slug}/...      authorize_project_by_slug (the admin key, or the App owner's credential)
//
//   WEXO_CO_CHECK(require_admin_operator(state, headers, DeploymentOperation::project_write));
//   auto guarding = authorize_project_by_slug(slug, state, headers, /*write=*/true);
//   WEXO_CO_TRY(auto project, co_await std::move(guarding));
//
// Nothing is cached and nothing is logged: every request is checked afresh against the admin key and,
// for credentials, the signer and the authority's clock.

#include <optional>
#include <string>
#include <string_view>

#include "common/async/awaitable.hpp"
#include "common/net/http_headers.hpp"
#include "common/result.hpp"
#include "common/uuid.hpp"
#include "server/auth/operator_credential.hpp"
#include "server/db/project_rows.hpp"
#include "server/error/api_error.hpp"
#include "server/state/app_state.hpp"

namespace wexo::server::auth {

// The request's bearer token (authorization_token) through authorize_deployment_credential at the
// authority's clock. Unauthorized when the request carries no token.
Result<AuthorizedOperator, ApiError> require_operator(const AppState& state, const net::HttpHeaders& headers,
                                                      DeploymentOperation required);

// require_operator against `authority`, plus the owner rule: the admin key passes for every App
// (with or without owner); a credential holder must be the owner (`owner_id` present and equal to
// the subject byte for byte), else Forbidden.
Result<AuthorizedOperator, ApiError> require_project_operator(const std::optional<std::string>& owner_id,
                                                              const DeploymentAuthority& authority,
                                                              const net::HttpHeaders& headers,
                                                              DeploymentOperation required);

// The App named by `slug` (compared exactly, as given) when the caller may operate on it: project:write
// when `write`, else project:read. The caller is checked before any database access: Unauthorized
// without a token or for one that is neither the admin key nor a valid credential, Forbidden for a
// credential that does not grant the operation; then the App lookup's NotFound / Database; then the
// owner rule of require_project_operator.
asio::awaitable<Result<db::ProjectRecord, ApiError>> authorize_project_by_slug(std::string_view slug,
                                                                               const AppState& state,
                                                                               const net::HttpHeaders& headers,
                                                                               bool write);

// The same for the App of that UUID, with the owner's credential needing `required`.
asio::awaitable<Result<db::ProjectRecord, ApiError>> authorize_project_by_id(Uuid id, const AppState& state,
                                                                             const net::HttpHeaders& headers,
                                                                             DeploymentOperation required);

// require_operator that admits the admin key alone: a valid credential, whatever it grants, is
// Forbidden.
Result<void, ApiError> require_admin_operator(const AppState& state, const net::HttpHeaders& headers,
                                              DeploymentOperation required);

}  // namespace wexo::server::auth
