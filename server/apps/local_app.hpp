#pragma once
// The installation's local App: found, adopted or created once at start-up, before the Server
// listens, and again by the Agent Gateway session handling.

#include <optional>
#include <string>

#include "common/uuid.hpp"
#include "server/db/database.hpp"

namespace wexo::server {

struct LocalApp {
  Uuid project_id;
  std::string app_id;
  std::string slug;
  std::string name;    // as stored after any rename made by this call
  Uuid deployment_id;  // the primary deployment
  std::string deployment_name;
  bool created = false;  // true when this call created the App
};

// Finds the local App, in this order:
// - no App at all: creates the default App ("local-app", "Local app") and turns on remote invocation
//   on its primary deployment, so the local gateway's agents answer at once; a given App id is not used;
// - an App whose App id equals `app_id` byte for byte: adopts it (its guest row goes, and a name
//   "Guest app" becomes "Local app");
// - else the oldest App named exactly "Local app", else the oldest App.
// A creation refused as a conflict (another writer, such as a Server starting beside this one on the
// same database, made an App since the list was read) reads the Apps again and chooses among them as
// above. Fails with Conflict "the local App has no primary deployment" when the App has none, and with
// the error of any step (NotFound when the chosen App disappeared meanwhile). Holds no transaction
// across its steps.
sql::Awaitable<Result<LocalApp, ApiError>> bootstrap_local_app(Database db, std::optional<std::string> app_id);

}  // namespace wexo::server
