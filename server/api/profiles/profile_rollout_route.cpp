#include "server/api/profiles/profile_rollout_route.hpp"

#include <utility>
#include <vector>

#include "server/api/models/profile_views.hpp"
#include "server/api/profiles/openclaw_persona_activation.hpp"
#include "server/auth/operator_guards.hpp"
#include "server/db/database.hpp"
#include "server/db/profile_rows.hpp"
#include "server/db/project_rows.hpp"

namespace wexo::server::api {

asio::awaitable<Result<Json, ApiError>> set_app_profile_rollout(const AppState& state, const net::HttpHeaders& headers,
                                                                ProfileAppSlug slug, ProfileId id,
                                                                router::JsonBody<SetProfileRollout> body) {
  auto authorizing = auth::authorize_project_by_slug(*slug, state, headers, true);
  WEXO_CO_TRY(const db::ProjectRecord app, co_await std::move(authorizing));
  WEXO_CO_TRY(const db::AgentProfileRow profile, co_await state.database.get_project_profile(app.id, *id));

  std::vector<db::ProfileRolloutAllocation>& allocations = body.value.allocations;
  const bool whole_traffic = allocations.size() == 1 && allocations.front().weight_bps == 10000;
  const Uuid first_version = allocations.empty() ? Uuid() : allocations.front().version_id;
  // A whole-traffic rollout makes its version the one that serves: once the version is known to be an
  // active version of the profile (a single allocation at 10000 passes every other check of the
  // writer), its persona goes to the OpenClaw agent, and a rollout that then fails to be stored sets
  // the agent's files back.
  PersonaUndo undo;
  if (whole_traffic) {
    WEXO_CO_TRY(const db::ProfileVersionRow version,
                co_await state.database.get_profile_version(profile.id, first_version));
    if (version.archived_at) {
      co_return unexpected(ApiError::invalid("rollout versions must be active versions of this profile"));
    }
    auto activating = activate_openclaw_persona(state, app.slug, profile.id, first_version);
    WEXO_CO_TRY(undo, co_await std::move(activating));
  }
  auto storing = state.database.set_profile_rollout(profile.id, std::move(allocations));
  auto stored_rollout = co_await std::move(storing);
  if (!stored_rollout) {
    auto undoing = undo_openclaw_persona(state, std::move(undo));
    co_await std::move(undoing);
    co_return unexpected(std::move(stored_rollout).error());
  }
  const std::vector<db::ProfileRolloutRow> rollout = std::move(stored_rollout).value();
  WEXO_CO_TRY(const db::AgentProfileRow stored, co_await state.database.get_profile(profile.id));

  Json answer = Json::object();
  answer["profile"] = agent_profile_json(stored);
  answer["rollout"] = json_array_of(rollout, profile_rollout_json);
  co_return answer;
}

}  // namespace wexo::server::api
