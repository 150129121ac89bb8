// Reading an App's runtime distributions.
#include "server/db/database.hpp"
#include "server/db/deployment_rows.hpp"
#include "server/db/query.hpp"

namespace wexo::server::db {

// Returns the newest distributions first and includes revoked ones, since the query does not
// filter on status. A project without distributions, or an unknown one, gives an empty list and
// not an error.
Awaitable<Result<std::vector<RuntimeDistributionRow>, ApiError>> Database::list_runtime_distributions(
    Uuid project_id) const {
  static constexpr sql::Statement q = sql::Statement::both("SELECT " WEXO_RUNTIME_DISTRIBUTION_COLUMNS
                                                           " FROM runtime_distributions WHERE project_id = $1 "
                                                           "ORDER BY created_at DESC");
  co_return co_await fetch_all<RuntimeDistributionRow>(pool(), q, project_id);
}

}  // namespace wexo::server::db
