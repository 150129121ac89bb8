// Turning a guest App into the installation's local App.
#include "server/db/database.hpp"
#include "server/db/query.hpp"

namespace wexo::server::db {

Awaitable<Result<void, ApiError>> Database::adopt_guest_project(Uuid id) const {
  co_return co_await transaction([id](sql::Transaction& tx) -> Awaitable<Result<void, ApiError>> {
    static constexpr sql::Statement delete_guest =
        sql::Statement::both("DELETE FROM guest_projects WHERE project_id = $1");
    static constexpr sql::Statement rename{
        .sqlite =
            "UPDATE projects SET name = CASE WHEN name = 'Guest app' THEN 'Local app' ELSE name END, "
            "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = $1",
        .postgres =
            "UPDATE projects SET name = CASE WHEN name = 'Guest app' THEN 'Local app' ELSE name END, "
            "updated_at = NOW() WHERE id = $1"};
    WEXO_CO_TRY(std::int64_t removed, co_await execute(tx, delete_guest, id));
    // Only an App that was a guest App is renamed.
    if (removed == 1) WEXO_CO_CHECK(co_await execute(tx, rename, id));
    co_return Result<void, ApiError>();
  });
}

}  // namespace wexo::server::db
