/*
 * Keeps the list of agent bindings that belongs to a project, in the table `project_bindings`. The
 * list is read in order of membership age, a proposed list is checked by counting, and a single
 * membership is added with an insert that tolerates repeats. The free functions take the executor
 * from the caller, so they work on the pool or inside a transaction, while the Database methods
 * run on the pool. Checking and writing are separate steps: a caller that replaces a whole list
 * must call the check first, because the insert does no such test.
 */
#include "server/db/project_bindings.hpp"

#include "common/sql/sql_builder.hpp"
#include "server/db/database.hpp"
#include "server/db/query.hpp"

namespace wexo::server::db {

sql::Awaitable<Result<std::vector<Uuid>, ApiError>> list_project_binding_ids(sql::Executor& on, Uuid project_id) {
  static constexpr sql::Statement q =
      sql::Statement::both("SELECT binding_id FROM project_bindings WHERE project_id = $1 ORDER BY created_at ASC");
  co_return co_await fetch_all<Uuid>(on, q, project_id);
}

sql::Awaitable<Result<void, ApiError>> check_project_bindings(sql::Executor& on, Uuid project_id,
                                                              std::vector<Uuid> binding_ids) {
  if (binding_ids.size() > kMaxProjectBindings) {
    co_return unexpected(ApiError::invalid("a project supports at most 256 bindings"));
  }
  // Holds either a count or an error, so both dialect branches can assign to it and the failure
  // test after them is written once.
  Result<std::int64_t, ApiError> count = std::int64_t{0};
  if (on.dialect() == sql::Dialect::postgres) {
    static constexpr sql::Statement q = sql::Statement::both(
        "SELECT COUNT(*) FROM agent_bindings binding JOIN agent_profiles profile ON profile.id = binding.profile_id "
        "WHERE profile.project_id = $1 AND binding.id = ANY($2)");
    count = co_await fetch_one<std::int64_t>(on, q, project_id, binding_ids);
  } else {
    // An empty list would leave the IN clause with no placeholders. PostgreSQL needs no such exit:
    // an empty array counts 0 rows, which equals the list size of 0.
    if (binding_ids.empty()) co_return Result<void, ApiError>();
    sql::SqlBuilder q(
        "SELECT COUNT(*) FROM agent_bindings binding JOIN agent_profiles profile ON profile.id = binding.profile_id "
        "WHERE profile.project_id = ");
    q.bind(project_id).sql(" AND binding.id IN (").bind_list(binding_ids).sql(")");
    // The text is taken before the parameters are moved out of the builder, and the same string
    // serves both the run and the error mapping.
    const std::string text = q.text();
    count = co_await detail::map_awaited(sql::Statement::both(text), on.fetch_one<std::int64_t>(text, q.take_params()));
  }
  if (!count) co_return unexpected(std::move(count).error());
  // The count is over distinct rows, so an id given twice is refused too.
  if (*count < 0 || static_cast<std::size_t>(*count) != binding_ids.size()) {
    // For three ids of which one belongs to another project's profile, the count is 2 against a
    // size of 3 and the list is refused as a whole. The negative test comes first because the cast
    // would turn a negative count into a huge unsigned number.
    co_return unexpected(ApiError::invalid("project bindings must exist"));
  }
  co_return Result<void, ApiError>();
}

sql::Awaitable<Result<void, ApiError>> insert_project_binding(sql::Executor& on, Uuid project_id, Uuid binding_id) {
  static constexpr sql::Statement q = sql::Statement::both(
      "INSERT INTO project_bindings (project_id, binding_id) VALUES ($1, $2) ON CONFLICT DO NOTHING");
  // The number of inserted rows is dropped, so a caller can't tell a new membership from one that
  // was already there.
  WEXO_CO_CHECK(co_await execute(on, q, project_id, binding_id));
  co_return Result<void, ApiError>();
}

Awaitable<Result<void, ApiError>> Database::add_project_binding(Uuid project_id, Uuid binding_id) const {
  co_return co_await insert_project_binding(pool(), project_id, binding_id);
}

Awaitable<Result<void, ApiError>> Database::check_binding_profile(Uuid binding_id, Uuid profile_id) const {
  static constexpr sql::Statement q =
      sql::Statement::both("SELECT EXISTS(SELECT 1 FROM agent_bindings WHERE id = $1 AND profile_id = $2)");
  // EXISTS yields one row whatever it finds, so an unknown binding and a binding of another
  // profile both arrive as false and get the same Invalid answer.
  WEXO_CO_TRY(const bool belongs, co_await fetch_one<bool>(pool(), q, binding_id, profile_id));
  if (!belongs) co_return unexpected(ApiError::invalid("binding must belong to the endpoint profile"));
  co_return Result<void, ApiError>();
}

}  // namespace wexo::server::db
