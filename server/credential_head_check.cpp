#include "server/credential_head_check.hpp"

#include <string>
#include <utility>

#include "common/uuid.hpp"
#include "server/api/project_request_auth.hpp"
#include "server/auth/gateway_credential.hpp"
#include "server/auth/operator_credential.hpp"
#include "server/auth/operator_guards.hpp"
#include "server/auth/token_digest.hpp"
#include "server/router/extractors.hpp"
#include "server/router/reply.hpp"
#include "server/runtime_extensions/extension_invoke_route.hpp"
#include "server/runtime_extensions/runtime_caller.hpp"

namespace wexo::server {

using router::Credential;
using router::into_http_response;
using router::Param;
using router::RequestContext;

namespace {

using Refusal = std::optional<net::HttpResponse>;

// The guard's own answer when it refuses; a database fault is left to the route, which meets it
// again or not (the early check never answers what it could not decide).
template <class T>
Refusal refusal_of(const Result<T, ApiError>& checked) {
  if (checked || checked.error().kind() == ApiError::Kind::Database) return std::nullopt;
  return into_http_response(checked.error());
}

// Whether the token is the admin key or a deployment credential the authority signed and that has
// not expired: what the trace feedback route asks before it reads the token as a project key.
bool is_operator(const AppState& state, const std::string& token) {
  const auth::DeploymentAuthority& authority = state.deployment_authority;
  return auth::identify_operator(token, authority, authority.now()).has_value();
}

// The App operator guards check the caller and the operation it needs before they look the App up,
// so the head meets what they refuse first. A path parameter the route refuses comes first there.
Refusal check_app_operator(RequestContext& context, auth::DeploymentOperation required) {
  if (!Param<"slug">::extract(context)) return std::nullopt;
  return refusal_of(auth::require_operator(context.state, context.request.headers, required));
}

Refusal check_app_operator_by_id(RequestContext& context, auth::DeploymentOperation required) {
  if (!Param<"id", Uuid>::extract(context)) return std::nullopt;
  return refusal_of(auth::require_operator(context.state, context.request.headers, required));
}

asio::awaitable<Refusal> check_trace_reader(RequestContext& context) {
  auto slug = Param<"slug">::extract(context);
  if (!slug) co_return std::nullopt;
  auto guarding = api::authorize_trace_access(slug->value, context.state, context.request.headers);
  co_return refusal_of(co_await std::move(guarding));
}

asio::awaitable<Refusal> check_project_key(RequestContext& context) {
  auto authenticating = api::authenticate_project_request(context.state, context.request.headers);
  co_return refusal_of(co_await std::move(authenticating));
}

asio::awaitable<Refusal> check_gateway_credential(RequestContext& context) {
  const auto digest = auth::presented_gateway_credential_digest(context.state, context.request.headers);
  if (!digest) co_return refusal_of(digest);
  auto finding = context.state.database.find_gateway_credential_holder(*digest);
  const auto holder = co_await std::move(finding);
  if (holder && !*holder) co_return into_http_response(ApiError::forbidden());
  co_return std::nullopt;
}

asio::awaitable<Refusal> check_runtime_caller(RequestContext& context) {
  auto authenticating = runtime_extensions::authenticate_runtime_request(
      context.state, auth::authorization_token(context.request.headers));
  co_return refusal_of(co_await std::move(authenticating));
}

Refusal check_runtime_extension(RequestContext& context) {
  auto extension_id = Param<"extension_id">::extract(context);
  if (!extension_id) return std::nullopt;
  return refusal_of(
      runtime_extensions::authenticate_extension(context.state, extension_id->value, context.request.headers));
}

}  // namespace

asio::awaitable<std::optional<net::HttpResponse>> check_credential_from_head(Credential credential,
                                                                             RequestContext& context) {
  if (credential == Credential::none) co_return std::nullopt;
  const std::optional<std::string> token = auth::authorization_token(context.request.headers);
  if (!token) co_return into_http_response(ApiError::unauthorized());
  switch (credential) {
    case Credential::none:
    case Credential::bearer: co_return std::nullopt;
    case Credential::operator_token: {
      // require_operator and require_admin_operator refuse a token that is neither the admin key nor
      // a valid credential with exactly this error, whatever the operation.
      const auth::DeploymentAuthority& authority = context.state.deployment_authority;
      co_return refusal_of(auth::identify_operator(*token, authority, authority.now()));
    }
    case Credential::app_operator: co_return check_app_operator(context, auth::DeploymentOperation::project_write);
    case Credential::app_reader: co_return check_app_operator(context, auth::DeploymentOperation::project_read);
    case Credential::app_operator_by_id:
      co_return check_app_operator_by_id(context, auth::DeploymentOperation::project_write);
    case Credential::app_reader_by_id:
      co_return check_app_operator_by_id(context, auth::DeploymentOperation::project_read);
    case Credential::project_key: co_return co_await check_project_key(context);
    case Credential::project_key_or_operator:
      if (is_operator(context.state, *token)) co_return std::nullopt;
      co_return co_await check_project_key(context);
    case Credential::trace_reader: co_return co_await check_trace_reader(context);
    case Credential::gateway_credential: co_return co_await check_gateway_credential(context);
    case Credential::runtime_caller: co_return co_await check_runtime_caller(context);
    case Credential::runtime_extension: co_return check_runtime_extension(context);
  }
  co_return std::nullopt;
}

}  // namespace wexo::server
