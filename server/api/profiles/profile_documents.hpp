#pragma once
// The two renderings every profile route answers with that shows versions:
//
//   profile_version_view      {"capabilities":[...], "version":{...}}: one version and its capabilities
//   profile_detail_document   {"profile":{...}, "rollout":[...], "versions":[view, ...]}, as text
//
// Both read what they render. Neither checks the profile's App or archive state: callers pass rows
// they have loaded for the App already.

#include <string>

#include "common/async/awaitable.hpp"
#include "common/json/value.hpp"
#include "common/result.hpp"
#include "server/db/database.hpp"
#include "server/db/profile_rows.hpp"
#include "server/error/api_error.hpp"

namespace wexo::server::api {
class VersionCapabilityCache;  // server/api/profiles/version_capability_cache.hpp
}  // namespace wexo::server::api

namespace wexo::server::api {

// The version with its capabilities, oldest first.
asio::awaitable<Result<Json, ApiError>> profile_version_view(const db::Database& database,
                                                             db::ProfileVersionRow version);

// The profile with every version (archived ones included), highest version number first, each with
// its capabilities, and its rollout, heaviest first then oldest, as JSON text: exactly what the
// writer gives for the document as one value. The versions and the rollout are read every time, and
// each version's "archivedAt" is written from the row just read; the texts of the rest of each view
// (its capabilities and the version's other members) come from `cache` when it holds every version,
// otherwise the capabilities come from one statement for all of them and the missing views' texts
// then go into `cache`.
asio::awaitable<Result<std::string, ApiError>> profile_detail_document(const db::Database& database,
                                                                       db::AgentProfileRow profile,
                                                                       VersionCapabilityCache& cache);

}  // namespace wexo::server::api
