/*
 * Issues enrollment tokens for a deployment over three routes that end in one function,
 * create_agent_gateway_enrollment. That function trusts its caller: it checks no credential and
 * stores the owner it is handed. The routes therefore find the App and deployment, authorize the
 * caller and settle the owner first. The two operator routes share a helper for this, while the
 * gateway route authorizes by the deployments the gateway serves and works out the owner itself.
 */
#include "server/api/gateway_enrollment.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "common/time/rfc3339.hpp"
#include "common/token_prefixes.hpp"
#include "common/uuid.hpp"
#include "server/api/slug.hpp"
#include "server/auth/gateway_credential.hpp"
#include "server/auth/operator_guards.hpp"
#include "server/auth/token_digest.hpp"
#include "server/db/database.hpp"
#include "server/db/gateway_rows.hpp"
#include "server/db/guest_project_rows.hpp"
#include "server/pairing/enrollment_pairing.hpp"
#include "server/pairing/pairing_link.hpp"

namespace wexo::server::api {
namespace {

constexpr std::string_view kGuestOwnerPrefix = "guest:";

// Each UUID adds 32 hex digits, so 64 follow the prefix. A version 4 UUID has 122 random bits,
// which gives the token 244.
std::string new_enrollment_token() {
  std::string token(kEnrollmentTokenPrefix);
  token += Uuid::new_v4().to_simple_string();
  token += Uuid::new_v4().to_simple_string();
  return token;
}

}  // namespace

bool is_reserved_owner(std::string_view subject) {
  // The first test is for the exact text, the second for a prefix: "guest:x" is reserved, "guest"
  // and "deployment-admin2" are not.
  return subject == kDeploymentAdminOwner || subject.starts_with(kGuestOwnerPrefix);
}

asio::awaitable<Result<router::WithStatus<Json>, ApiError>> create_agent_gateway_enrollment(
    const AppState& state, const db::RuntimeDeploymentRow& deployment, const db::ProjectRecord& app,
    std::string owner_user_id) {
  std::string token = new_enrollment_token();
  // Whole milliseconds: both dialects store them exactly, so the answer equals the stored expiry.
  const Timestamp issued_at =
      from_unix_ms(to_unix_ms(std::chrono::time_point_cast<Timestamp::duration>(std::chrono::system_clock::now())));
  const Timestamp expires_at = issued_at + kEnrollmentTokenLifetime;
  // Only the peppered digest goes into the row. The plain token stays in this coroutine until it
  // is moved into the answer, so it cannot be read back from storage later.
  db::NewGatewayEnrollment enrollment{
      .id = Uuid::new_v4(),
      .project_id = app.id,
      .deployment_id = deployment.id,
      .owner_user_id = std::move(owner_user_id),
      .token_hash = auth::tagged_sha256(auth::kGatewayEnrollmentTag, state.config->api_key_pepper, token),
      .expires_at = expires_at};
  // Copied out because `enrollment` is moved away on the next line and the answer still needs the
  // id.
  const Uuid id = enrollment.id;
  auto issuing = state.database.issue_gateway_enrollment(std::move(enrollment));
  // The row must be stored before the token is shown; on a storage error the caller gets no token
  // at all.
  WEXO_CO_CHECK(co_await std::move(issuing));

  Json pairing = nullptr;
  if (state.tls_identity) {
    // The pairing data is built around the plain token, so this has to come before the token is
    // moved into the answer.
    WEXO_CO_TRY(pairing, build_enrollment_pairing(pairing_page_address(*state.config), *state.tls_identity, token));
  }
  Json out = Json::object();
  out["enrollmentId"] = id.to_string();
  out["enrollmentToken"] = std::move(token);
  out["expiresAt"] = format_rfc3339(expires_at);
  out["deployment"] = deployment.name;
  out["pairing"] = std::move(pairing);
  co_return router::WithStatus<Json>{201, std::move(out)};
}

namespace {

// The operator's issue with the owner an admin-key token takes on an App without owner.
asio::awaitable<Result<router::WithStatus<Json>, ApiError>> issue_enrollment_as_operator(
    const AppState& state, const net::HttpHeaders& headers, const db::ProjectRecord& app,
    const db::RuntimeDeploymentRow& deployment, std::string ownerless_admin_owner) {
  // The App's owner is an input of this check, which is why the App has to be loaded before the
  // caller can be authorized.
  WEXO_CO_TRY(const auth::AuthorizedOperator caller,
              auth::require_project_operator(app.owner_user_id, state.deployment_authority, headers,
                                             auth::DeploymentOperation::project_write));
  std::string owner;
  // Claims are present for a caller with a credential of its own and absent for the admin key. The
  // reserved test matters only for the former, whose subject becomes the stored owner.
  if (caller.claims) {
    if (is_reserved_owner(caller.claims->subject)) co_return unexpected(ApiError::forbidden());
    owner = caller.claims->subject;
  } else {
    // The App's own owner wins; the fallback counts only when there is none. For owner "u1" the
    // admin key's token belongs to "u1" on both operator routes.
    owner = app.owner_user_id.value_or(std::move(ownerless_admin_owner));
  }
  auto creating = create_agent_gateway_enrollment(state, deployment, app, std::move(owner));
  co_return co_await std::move(creating);
}

}  // namespace

asio::awaitable<Result<router::WithStatus<Json>, ApiError>> issue_operator_enrollment(
    const AppState& state, const net::HttpHeaders& headers, const db::ProjectRecord& app,
    const db::RuntimeDeploymentRow& deployment) {
  auto issuing = issue_enrollment_as_operator(state, headers, app, deployment, std::string(kDeploymentAdminOwner));
  co_return co_await std::move(issuing);
}

asio::awaitable<Result<router::WithStatus<Json>, ApiError>> create_deployment_gateway_enrollment(
    const AppState& state, const net::HttpHeaders& headers, EnrollmentAppSlug slug, EnrollmentDeployment deployment) {
  // No credential, no lookup: Apps and deployments cannot be probed without one.
  if (!auth::authorization_token(headers)) co_return unexpected(ApiError::unauthorized());
  auto loading = state.database.get_project_by_slug(std::string(*slug));
  WEXO_CO_TRY(const db::ProjectRecord app, co_await std::move(loading));
  WEXO_CO_TRY(std::string name, normalize_slug(*deployment));
  auto finding = state.database.get_deployment_by_name(app.id, std::move(name));
  WEXO_CO_TRY(const db::RuntimeDeploymentRow target, co_await std::move(finding));
  // The caller is authorized in here, after the lookups. The test at the top only asks whether a
  // token was sent, not whether it is good.
  auto issuing = issue_operator_enrollment(state, headers, app, target);
  co_return co_await std::move(issuing);
}

asio::awaitable<Result<router::WithStatus<Json>, ApiError>> create_gateway_deployment_enrollment(
    const AppState& state, const net::HttpHeaders& headers, router::Param<"deployment_id", Uuid> deployment_id) {
  auto authenticating = auth::authenticate_gateway_credential(state, headers);
  // The gateway id comes from the authenticated credential, not from the request path, so a
  // gateway can only ask in its own name.
  WEXO_CO_TRY(const std::string gateway_id, co_await std::move(authenticating));
  auto reading = state.database.get_gateway_authorization(gateway_id);
  WEXO_CO_TRY(const db::GatewayAuthorizationRow authorization, co_await std::move(reading));
  auto listing = state.database.deployments_for_gateway(gateway_id);
  WEXO_CO_TRY(const std::vector<db::RuntimeDeploymentRow> deployments, co_await std::move(listing));
  // Points into `deployments`, which must therefore stay alive and unchanged until the enrollment
  // has been created.
  const db::RuntimeDeploymentRow* deployment = nullptr;
  for (const db::RuntimeDeploymentRow& candidate : deployments) {
    if (candidate.id == *deployment_id) deployment = &candidate;
  }
  // A gateway asks only for deployments it serves.
  if (!deployment) co_return unexpected(ApiError::forbidden());
  WEXO_CO_TRY(const db::ProjectRecord app, co_await state.database.get_project(deployment->project_id));
  const std::string guest_owner = db::guest_owner_id(app.id);
  std::string owner;
  // This case comes first so that the comparison below always has a real App owner. Otherwise two
  // empty owners would compare equal and the dereference would have no value.
  if (!app.owner_user_id) {
    owner = guest_owner;
  } else if (authorization.owner_user_id == app.owner_user_id) {
    owner = *app.owner_user_id;
  } else if (!authorization.owner_user_id || *authorization.owner_user_id == guest_owner) {
    // The App got its owner after this gateway joined: its gateway records follow now.
    auto moving = state.database.transfer_guest_gateway_ownership(app.id, *app.owner_user_id);
    // The move must succeed before a token is issued for the new owner; if it fails, no token is
    // created.
    WEXO_CO_CHECK(co_await std::move(moving));
    owner = *app.owner_user_id;
  } else {
    // The gateway is held by some other user, so serving the deployment is not enough to get a
    // token for this App.
    co_return unexpected(ApiError::forbidden());
  }
  auto creating = create_agent_gateway_enrollment(state, *deployment, app, std::move(owner));
  co_return co_await std::move(creating);
}

asio::awaitable<Result<router::WithStatus<Json>, ApiError>> create_app_gateway_enrollment(
    const AppState& state, const net::HttpHeaders& headers, EnrollmentAppSlug slug) {
  // No credential, no lookup: Apps cannot be probed without one.
  if (!auth::authorization_token(headers)) co_return unexpected(ApiError::unauthorized());
  auto loading = state.database.get_project_by_slug(std::string(*slug));
  WEXO_CO_TRY(const db::ProjectRecord app, co_await std::move(loading));
  WEXO_CO_TRY(const std::vector<db::RuntimeDeploymentRow> deployments,
              co_await state.database.list_deployments(app.id));
  const db::RuntimeDeploymentRow* primary = nullptr;
  for (const db::RuntimeDeploymentRow& candidate : deployments) {
    // The first primary in list order is kept should the list hold more than one.
    if (candidate.is_primary && !primary) primary = &candidate;
  }
  if (!primary) co_return unexpected(ApiError::not_found());
  // The last argument is used only for the admin key on an App without owner; a caller with claims
  // still gets its own subject.
  auto issuing = issue_enrollment_as_operator(state, headers, app, *primary, db::guest_owner_id(app.id));
  co_return co_await std::move(issuing);
}

}  // namespace wexo::server::api
