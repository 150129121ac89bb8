/*
 * Turns a creation body into a stored profile with its first version and answers 201 with both.
 * Each check either yields a cleaned local or ends the coroutine with its error, so the two writes
 * start only from values that have passed. The JSON documents stay in the body through the checks
 * and are moved into the version just before the second write.
 */
#include "server/api/profiles/profile_creation.hpp"

#include <optional>
#include <string>

#include "server/api/models/profile_views.hpp"
#include "server/api/profiles/profile_documents.hpp"
#include "server/api/profiles/profile_draft_validation.hpp"
#include "server/api/providers/provider_resolution.hpp"
#include "server/api/slug.hpp"
#include "server/api/validation/field_rules.hpp"
#include "server/db/database.hpp"
#include "server/db/profile_rows.hpp"
#include "server/db/project_rows.hpp"

namespace wexo::server::api {

asio::awaitable<Result<router::WithStatus<Json>, ApiError>> create_profile_with_version(const db::Database& database,
                                                                                        CreateProfile body) {
  if (!body.project_id) co_return unexpected(ApiError::invalid("projectId is required"));
  const Uuid project_id = *body.project_id;
  WEXO_CO_CHECK(co_await database.get_project(project_id));
  WEXO_CO_TRY(std::string name, required_text_field("name", body.name, kMaxProfileNameBytes));
  // Falls back on the checked name and not on body.name, so the name check has to come first.
  WEXO_CO_TRY(std::string slug, derive_slug(body.slug, name));
  WEXO_CO_TRY(std::optional<std::string> description,
              optional_text_field("description", body.description, kMaxProfileDescriptionBytes));
  WEXO_CO_CHECK(
      validate_profile_version_draft(body.persona, body.runtime, body.presentation, body.source, body.capabilities));
  // Reads body.capabilities and body.source, so it has to run before both are moved into the
  // version below.
  auto assigned = ensure_capability_providers_assigned(database, project_id, body.capabilities, body.source);
  WEXO_CO_CHECK(co_await std::move(assigned));
  WEXO_CO_TRY(std::optional<std::string> change_summary,
              optional_text_field("change summary", body.change_summary, kMaxChangeSummaryBytes));

  // Made here, so the profile insert and the version write can both name the profile without
  // reading an id back.
  const Uuid profile_id = Uuid::new_v4();
  WEXO_CO_CHECK(co_await database.create_profile(profile_id, project_id, slug, name, description));
  // The body's documents are empty shells after this; a new check on them belongs above.
  db::NewProfileVersion version{.persona = std::move(body.persona),
                                .runtime = std::move(body.runtime),
                                .presentation = std::move(body.presentation),
                                .source = std::move(body.source),
                                .capabilities = std::move(body.capabilities),
                                .change_summary = std::move(change_summary)};
  WEXO_CO_TRY(db::ProfileVersionRow stored, co_await database.create_profile_version(profile_id, version));
  // Read after the version write, so the answer shows the profile row as it stands with its first
  // version.
  WEXO_CO_TRY(const db::AgentProfileRow profile, co_await database.get_profile(profile_id));
  // Loads the capabilities by the stored version's id, so the answer shows the rows written and
  // not the draft sent.
  auto viewing = profile_version_view(database, std::move(stored));
  WEXO_CO_TRY(Json view, co_await std::move(viewing));

  Json answer = Json::object();
  answer["profile"] = agent_profile_json(profile);
  answer["version"] = std::move(view);
  co_return router::WithStatus<Json>{201, std::move(answer)};
}

}  // namespace wexo::server::api
