#pragma once
// Enrollment tokens: the short-lived, single-use secrets with which a new Agent Gateway joins one
// runtime deployment of an App. The Server keeps only a token's digest and shows the token once, in
// the answer that issues it, with its pairing bundle (server/pairing/enrollment_pairing.hpp).
//
//   POST /v1/apps/{slug}/deployments/{deployment}/agent-gateway-enrollments      (no body)
//   201 {"deployment":"development","enrollmentId":"<uuid>","enrollmentToken":"wexo_en_<64 hex>",
//        "expiresAt":"<issue + 300 s>","pairing":{...} or null}
//
// A new token revokes the deployment's earlier unconsumed ones. The gateway that spends it (its
// hello) takes the enrollment's owner as its own.

#include <chrono>
#include <string>
#include <string_view>

#include "common/async/awaitable.hpp"
#include "common/json/value.hpp"
#include "common/net/http_headers.hpp"
#include "common/result.hpp"
#include "common/uuid.hpp"
#include "server/db/deployment_rows.hpp"
#include "server/db/project_rows.hpp"
#include "server/error/api_error.hpp"
#include "server/router/extractors.hpp"
#include "server/router/reply.hpp"
#include "server/state/app_state.hpp"

namespace wexo::server::api {

// Every enrollment token lives this long from its issue.
inline constexpr std::chrono::seconds kEnrollmentTokenLifetime{300};
// The owner of an enrollment the admin key issues for an App without owner.
inline constexpr std::string_view kDeploymentAdminOwner = "deployment-admin";

// Owner texts that a credential's subject may not take: "deployment-admin" (the admin key's
// enrollments) and anything beginning "guest:" (the unclaimed guest Apps).
bool is_reserved_owner(std::string_view subject);

// Issues a token of the deployment for `owner_user_id`: the token (the enrollment prefix and the
// simple forms of two random UUIDs), its expiry (the Server's clock, whole milliseconds, + 300 s) and
// the stored row, with the deployment's unconsumed tokens revoked in the same transaction; then 201
// with the answer above (`pairing` null without a pairing identity). Storage errors as
// Database::issue_gateway_enrollment; Internal when the pairing links cannot be built.
asio::awaitable<Result<router::WithStatus<Json>, ApiError>> create_agent_gateway_enrollment(
    const AppState& state, const db::RuntimeDeploymentRow& deployment, const db::ProjectRecord& app,
    std::string owner_user_id);

// The operator's issue: project:write on the App (the admin key, or the owner's credential); a
// credential whose subject is "deployment-admin" or begins with "guest:" is Forbidden, since those
// texts stand for the admin key and for unclaimed guest Apps as owners. The owner stored is the
// credential's subject, or for the admin key the App's owner, else "deployment-admin".
asio::awaitable<Result<router::WithStatus<Json>, ApiError>> issue_operator_enrollment(
    const AppState& state, const net::HttpHeaders& headers, const db::ProjectRecord& app,
    const db::RuntimeDeploymentRow& deployment);

using EnrollmentAppSlug = router::Param<"slug">;
using EnrollmentDeployment = router::Param<"deployment">;

// The route: Unauthorized for a request without a token before anything is read; the App by its
// slug as given (NotFound), the deployment segment through normalize_slug (Invalid), the deployment
// (NotFound), then issue_operator_enrollment.
asio::awaitable<Result<router::WithStatus<Json>, ApiError>> create_deployment_gateway_enrollment(
    const AppState& state, const net::HttpHeaders& headers, EnrollmentAppSlug slug, EnrollmentDeployment deployment);

// POST /v1/agent-gateway/deployments/{deployment_id}/enrollments: a gateway, with its device token,
// asks for a token of a deployment it serves (Forbidden otherwise; NotFound without an
// authorization or App). The owner: for an App without owner its guest owner id; for an owned App
// the owner, when the gateway's authorization has it, none or the guest owner id (the App's gateway
// records are then moved from the guest owner to the owner first, transfer_guest_gateway_ownership);
// an authorization of another user is Forbidden.
asio::awaitable<Result<router::WithStatus<Json>, ApiError>> create_gateway_deployment_enrollment(
    const AppState& state, const net::HttpHeaders& headers, router::Param<"deployment_id", Uuid> deployment_id);

// POST /v1/apps/{slug}/agent-gateway-enrollments: an operator's token of the App's primary
// deployment. Unauthorized without a token before any lookup; the App (NotFound), its primary
// deployment (NotFound), then issue_operator_enrollment, except that the admin key's token for an
// App without owner is owned by the App's guest owner id, as the gateway route's is: a device that
// joins through either route can rejoin through the other, and its records pass to the App's owner
// once it has one.
asio::awaitable<Result<router::WithStatus<Json>, ApiError>> create_app_gateway_enrollment(
    const AppState& state, const net::HttpHeaders& headers, EnrollmentAppSlug slug);

}  // namespace wexo::server::api
