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
  // The writer checks the whole split before its transaction, so the agent below only ever gets the
  // persona of a version that is live.
  auto storing = state.database.set_profile_rollout(profile.id, std::move(allocations));
  WEXO_CO_TRY(const std::vector<db::ProfileRolloutRow> rollout, co_await std::move(storing));
  if (whole_traffic) {
    auto persona = activate_openclaw_persona(state, app.slug, profile.id, first_version);
    if (auto written = co_await std::move(persona); !written) {
      co_return unexpected(persona_activation_failure(written.error()));
    }
  }
  WEXO_CO_TRY(const db::AgentProfileRow stored, co_await state.database.get_profile(profile.id));

  Json answer = Json::object();
  answer["profile"] = agent_profile_json(stored);
  answer["rollout"] = json_array_of(rollout, profile_rollout_json);
  co_return answer;
}

}  // namespace wexo::server::api
