/*
 * Rebuilds an archived profile in two stages. check_archive turns the body into a CheckedArchive
 * without touching the database, and import_app_profile then writes from that value alone.
 * Versions are stored in archive order, and the position noted for the active one while checking
 * picks out its new id while writing. That id receives the rollout, and the pairs of archive ID
 * and new id go into the answer.
 */
#include "server/api/profiles/profile_import.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "server/api/models/profile_views.hpp"
#include "server/api/profiles/profile_creation.hpp"
#include "server/api/profiles/profile_draft_validation.hpp"
#include "server/api/slug.hpp"
#include "server/api/validation/field_rules.hpp"
#include "server/auth/operator_guards.hpp"
#include "server/db/database.hpp"
#include "server/db/profile_rows.hpp"
#include "server/db/project_rows.hpp"

namespace wexo::server::api {

namespace {

// One archive version after its checks: its trimmed archive ID and what is stored.
struct CheckedVersion {
  std::string archive_id;
  db::NewProfileVersion content;
};

// What the writes work from. It is returned only when every check has passed, so versions is never
// empty and active is an index inside it.
struct CheckedArchive {
  std::string archive_id;
  std::string name;
  std::string slug;
  std::optional<std::string> description;
  std::vector<CheckedVersion> versions;
  std::size_t active = 0;  // index into versions
};

// Moves the version documents out of body as it goes, so body must not be read again after the
// call, even when a later version fails its check.
Result<CheckedArchive, ApiError> check_archive(ImportProjectProfile& body) {
  CheckedArchive archive;
  WEXO_TRY(archive.archive_id, required_text_field("archiveId", body.archive_id, kMaxArchiveIdBytes));
  WEXO_TRY(const std::string active_id,
           required_text_field("activeVersionId", body.active_version_id, kMaxArchiveIdBytes));
  // Stands before the loop, whose uniqueness test compares each version with all earlier ones: 50
  // versions need at most 1225 comparisons.
  if (body.versions.empty() || body.versions.size() > kMaxImportedVersions) {
    return unexpected(ApiError::invalid("an imported profile requires between 1 and 50 versions"));
  }
  WEXO_TRY(archive.name, required_text_field("name", body.name, kMaxProfileNameBytes));
  WEXO_TRY(archive.slug, derive_slug(body.slug, archive.name));
  WEXO_TRY(archive.description, optional_text_field("description", body.description, kMaxProfileDescriptionBytes));

  archive.versions.reserve(body.versions.size());
  std::optional<std::size_t> active;
  for (ImportProfileVersion& version : body.versions) {
    WEXO_TRY(std::string archive_id, required_text_field("version archiveId", version.archive_id, kMaxArchiveIdBytes));
    // Two versions with one ID would leave the active version ambiguous and share a single key in
    // the reply's versionMap.
    for (const CheckedVersion& earlier : archive.versions) {
      if (earlier.archive_id == archive_id) {
        return unexpected(ApiError::invalid("imported profile version archive IDs must be unique"));
      }
    }
    // Reads the documents in place, so it has to come before they are moved into the
    // CheckedVersion.
    WEXO_CHECK(validate_profile_version_draft(version.persona, version.runtime, version.presentation, version.source,
                                              version.capabilities));
    WEXO_TRY(std::optional<std::string> change_summary,
             optional_text_field("change summary", version.change_summary, kMaxChangeSummaryBytes));
    // The size before push_back is the index this version is about to get: with two versions kept
    // and the third one matching, active becomes 2. It also has to precede the move of archive_id.
    if (archive_id == active_id) active = archive.versions.size();
    archive.versions.push_back(
        CheckedVersion{std::move(archive_id), db::NewProfileVersion{.persona = std::move(version.persona),
                                                                    .runtime = std::move(version.runtime),
                                                                    .presentation = std::move(version.presentation),
                                                                    .source = std::move(version.source),
                                                                    .capabilities = std::move(version.capabilities),
                                                                    .change_summary = std::move(change_summary)}});
  }
  // A separate optional is used because index 0 is a valid answer; archive.active alone could not
  // tell "the first version" from "no match".
  if (!active) return unexpected(ApiError::invalid("activeVersionId must identify an imported profile version"));
  archive.active = *active;
  return archive;
}

}  // namespace

asio::awaitable<Result<router::WithStatus<Json>, ApiError>> import_app_profile(
    const AppState& state, const net::HttpHeaders& headers, ProfileAppSlug slug,
    router::JsonBody<ImportProjectProfile> body) {
  // Comes before check_archive, so a caller without access to the App learns nothing about the
  // archive's problems.
  auto authorizing = auth::authorize_project_by_slug(*slug, state, headers, true);
  WEXO_CO_TRY(const db::ProjectRecord app, co_await std::move(authorizing));
  WEXO_CO_TRY(const CheckedArchive archive, check_archive(body.value));

  const Uuid profile_id = Uuid::new_v4();
  auto creating = state.database.create_profile(profile_id, app.id, archive.slug, archive.name, archive.description);
  WEXO_CO_CHECK(co_await std::move(creating));
  Json version_map = Json::object();
  // Filled by exactly one pass of the loop, since archive.active lies within the versions.
  Uuid active_version;
  for (std::size_t i = 0; i < archive.versions.size(); ++i) {
    const CheckedVersion& version = archive.versions[i];
    auto storing = state.database.create_profile_version(profile_id, version.content);
    WEXO_CO_TRY(const db::ProfileVersionRow stored, co_await std::move(storing));
    // The archive IDs are unique by now, so each stored version gets its own entry.
    version_map[version.archive_id] = stored.id.to_string();
    if (i == archive.active) active_version = stored.id;
  }
  // Gives the named version the full weight, 10000 basis points or 100 %. It has to wait for the
  // loop, because the version's new id is known only once it is stored.
  std::vector<db::ProfileRolloutAllocation> whole{{.version_id = active_version, .weight_bps = 10000}};
  auto rolling_out = state.database.set_profile_rollout(profile_id, std::move(whole));
  WEXO_CO_CHECK(co_await std::move(rolling_out));
  // Read last, so the answer shows the profile after the rollout has been set.
  WEXO_CO_TRY(const db::AgentProfileRow profile, co_await state.database.get_profile(profile_id));

  Json answer = Json::object();
  answer["archiveId"] = archive.archive_id;
  answer["profile"] = agent_profile_json(profile);
  answer["versionMap"] = std::move(version_map);
  co_return router::WithStatus<Json>{201, std::move(answer)};
}

}  // namespace wexo::server::api
