#pragma once
// POST /v1/apps/{slug}/profiles/import: recreates a profile in an App from an archive of 1 to 50
// versions (project:write). The archive's IDs are opaque texts, compared trimmed; every object gets
// a new id, and the reply maps each version's archive ID to its new id:
//
//   201 {"archiveId": trimmed, "profile": agent_profile_json, "versionMap": {archive ID: version id}}
//
// The whole archive is checked before the first write; the writes are separate steps (profile,
// each version, then the rollout of the named active version at 10000). Nothing is published and
// no persona is written.

#include "common/async/awaitable.hpp"
#include "common/json/value.hpp"
#include "common/net/http_headers.hpp"
#include "common/result.hpp"
#include "server/api/models/profile_models.hpp"
#include "server/api/profile_routes.hpp"
#include "server/router/extractors.hpp"
#include "server/router/reply.hpp"
#include "server/state/app_state.hpp"

namespace wexo::server::api {

inline constexpr std::size_t kMaxImportedVersions = 50;
inline constexpr std::size_t kMaxArchiveIdBytes = 128;

// Checked in this order: archiveId, activeVersionId ("invalid {label}"), the version count ("an
// imported profile requires between 1 and 50 versions"), name, slug, description, then each version
// (its archive ID, "imported profile version archive IDs must be unique", its draft, its change
// summary), and last that activeVersionId names one ("activeVersionId must identify an imported
// profile version"). Capability providers need not be the App's. A slug the App holds, archived
// profiles included, is Conflict "resource already exists" with nothing stored.
asio::awaitable<Result<router::WithStatus<Json>, ApiError>> import_app_profile(
    const AppState& state, const net::HttpHeaders& headers, ProfileAppSlug slug,
    router::JsonBody<ImportProjectProfile> body);

}  // namespace wexo::server::api
