#pragma once
// Making a profile version live (POST /v1/apps/{slug}/profiles/{id}/versions/{version_id}/activate):
// the profile's whole traffic moves to the version and the App's primary deployment runs a release
// whose manifest carries it, in one transaction; then the deployment's gateways are told and the
// version's persona reaches its OpenClaw agent.

#include "common/async/awaitable.hpp"
#include "common/json/value.hpp"
#include "common/net/http_headers.hpp"
#include "common/result.hpp"
#include "server/api/profile_routes.hpp"
#include "server/router/extractors.hpp"
#include "server/state/app_state.hpp"

namespace wexo::server::api {

using ProfileVersionId = router::Param<"version_id", Uuid>;

// {"deployment", "profile", "rollout", "runtimeRelease"} as read after the change (project:write).
// The release is the App's next version holding the active release's manifest with the profile's
// agent rebuilt from the version; when the App already stores a release with that content, that
// release is activated instead and nothing is added. Conflict for an archived version, a primary
// deployment without configuration sync or without an active release, no primary deployment, and
// when the profile or the deployment changed under the transaction; nothing is written then. The
// persona is written to the OpenClaw agent last: its failure is Provider "OpenClaw persona
// activation failed: ..." with the new state committed and announced.
asio::awaitable<Result<OrderedJson, ApiError>> activate_profile_version(const AppState& state,
                                                                        const net::HttpHeaders& headers,
                                                                        ProfileAppSlug slug, ProfileId profile_id,
                                                                        ProfileVersionId version_id);

}  // namespace wexo::server::api
