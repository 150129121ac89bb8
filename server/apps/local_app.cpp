#include "server/apps/local_app.hpp"
#include "server/db/deployment_rows.hpp"
#include "server/db/project_rows.hpp"

#include <algorithm>

namespace wexo::server {
namespace {

constexpr std::string_view kLocalAppName = "Local app";

db::NewProject default_app() {
  db::NewProject project;
  project.id = Uuid::new_v4();
  project.slug = "local-app";
  project.name = std::string(kLocalAppName);
  project.description = "Default App for this Wexo installation";
  return project;
}

}  // namespace

sql::Awaitable<Result<LocalApp, ApiError>> bootstrap_local_app(Database db, std::optional<std::string> app_id) {
  WEXO_CO_TRY(std::vector<db::ProjectRecord> apps, co_await db.list_projects());

  db::ProjectRecord app;
  bool created = false;
  if (apps.empty()) {
    db::NewProject project = default_app();
    auto creating = co_await db.create_project(std::move(project));
    if (creating) {
      app = std::move(creating).value();
      created = true;
    } else if (creating.error().kind() == ApiError::Kind::Conflict) {
      // Another writer (a Server starting beside this one on the same database) made an App between
      // the list and the creation: that App is found below as if it had been there at the start.
      WEXO_CO_TRY(apps, co_await db.list_projects());
      if (apps.empty()) co_return unexpected(std::move(creating).error());
    } else {
      co_return unexpected(std::move(creating).error());
    }
  }
  if (!created) {
    auto chosen = apps.end();
    if (app_id) {
      chosen = std::find_if(apps.begin(), apps.end(), [&](const auto& a) { return a.app_id == *app_id; });
      if (chosen != apps.end()) WEXO_CO_CHECK(co_await db.adopt_guest_project(chosen->id));
    }
    if (chosen == apps.end()) {
      chosen = std::find_if(apps.begin(), apps.end(), [](const auto& a) { return a.name == kLocalAppName; });
    }
    if (chosen == apps.end()) chosen = apps.begin();
    // Read again: the result shows a rename made by the adoption.
    WEXO_CO_TRY(app, co_await db.get_project(chosen->id));
  }

  WEXO_CO_TRY(std::vector<db::RuntimeDeploymentRow> deployments, co_await db.list_deployments(app.id));
  auto primary = std::find_if(deployments.begin(), deployments.end(), [](const auto& d) { return d.is_primary; });
  if (primary == deployments.end()) {
    co_return unexpected(ApiError::conflict("the local App has no primary deployment"));
  }
  if (created) {
    // The local gateway runs on this machine for this machine's user: the agents it brings answer
    // the local App's keys from the start. A later choice in the deployment's settings is kept.
    WEXO_CO_CHECK(co_await db.update_deployment_settings(app.id, primary->name, std::nullopt, std::nullopt, true));
  }
  co_return LocalApp{.project_id = app.id,
                     .app_id = app.app_id,
                     .slug = app.slug,
                     .name = app.name,
                     .deployment_id = primary->id,
                     .deployment_name = primary->name,
                     .created = created};
}

}  // namespace wexo::server
