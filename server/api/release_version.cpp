#include "server/api/release_version.hpp"

#include <limits>

#include "common/json/codec.hpp"
#include "runtime/manifest/release.hpp"
#include "server/db/release_rows.hpp"
#include "server/error/mapping_steps.hpp"

namespace wexo::server::api {

Result<std::int64_t, ApiError> next_release_version(const std::vector<db::RuntimeReleaseRow>& releases) {
  if (releases.empty()) return std::int64_t{1};
  const std::int64_t highest = releases.front().version;
  const std::int64_t next = highest == std::numeric_limits<std::int64_t>::max() ? highest : highest + 1;
  if (next < 0) return unexpected(ApiError::internal());
  return next;
}

Result<db::PrimaryReleaseChange, ApiError> primary_release_change(const Uuid& project_id, const Uuid& deployment_id,
                                                                  const std::vector<db::RuntimeReleaseRow>& releases,
                                                                  runtime::RuntimeManifest manifest) {
  WEXO_TRY(const std::string content_hash, release_error_to_invalid(manifest.content_hash()));
  db::PrimaryReleaseChange change;
  change.project_id = project_id;
  change.deployment_id = deployment_id;
  for (const db::RuntimeReleaseRow& release : releases) {
    if (release.content_hash != content_hash) continue;
    change.version = release.version;
    change.stored = true;
    return change;
  }
  WEXO_TRY(change.version, next_release_version(releases));
  WEXO_TRY(runtime::RuntimeRelease release, release_error_to_invalid(runtime::RuntimeRelease::create(
                                                static_cast<std::uint64_t>(change.version), std::move(manifest))));
  change.id = Uuid::new_v4();
  change.content_hash = std::move(release.content_hash);
  change.manifest = json::to_value(release.manifest);
  return change;
}

}  // namespace wexo::server::api
