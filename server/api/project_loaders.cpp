/*
 * Loads a binding or an endpoint by its id alone, then proves that it belongs to the App by
 * looking up its profile under the App's id. A failed lookup is returned in place of the row.
 */
#include "server/api/project_loaders.hpp"

#include "server/db/binding_rows.hpp"
#include "server/db/database.hpp"
#include "server/db/profile_rows.hpp"

namespace wexo::server::api {

asio::awaitable<Result<db::AgentBindingRow, ApiError>> load_binding_in_project(const db::Database& database,
                                                                               Uuid project_id, Uuid binding_id) {
  WEXO_CO_TRY(db::AgentBindingRow binding, co_await database.get_binding(binding_id));
  WEXO_CO_CHECK(co_await database.get_project_profile(project_id, binding.profile_id));
  co_return binding;
}

asio::awaitable<Result<db::AgentEndpointRow, ApiError>> load_endpoint_in_project(const db::Database& database,
                                                                                 Uuid project_id, Uuid endpoint_id) {
  WEXO_CO_TRY(db::AgentEndpointRow endpoint, co_await database.get_endpoint(endpoint_id));
  WEXO_CO_CHECK(co_await database.get_project_profile(project_id, endpoint.profile_id));
  // Run for its check only: the endpoint's binding names a profile of its own, which must belong
  // to the App too.
  WEXO_CO_CHECK(co_await load_binding_in_project(database, project_id, endpoint.binding_id));
  co_return endpoint;
}

}  // namespace wexo::server::api
