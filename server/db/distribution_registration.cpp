// Registering a machine's gateway under a runtime distribution, within its device limit.
//
// Both dialects give the same result: a machine registers once per distribution and keeps the gateway
// id of its first registration, and its gateway is placed on the distribution's deployment on every
// call (also when it was registered before and has since been moved or removed). The public id is a
// credential: it is only bound, never logged or put in an error.
#include "server/db/assignment_statements.hpp"
#include "server/db/database.hpp"
#include "server/db/deployment_rows.hpp"
#include "server/db/query.hpp"

namespace wexo::server::db {
namespace {

// The active distribution of a public id, with its App's owner.
struct RegistrationTarget {
  Uuid id;
  Uuid deployment_id;
  std::int64_t max_gateways = 0;
  std::optional<std::string> owner_user_id;
};

}  // namespace
}  // namespace wexo::server::db

template <>
struct wexo::sql::RowTraits<wexo::server::db::RegistrationTarget> {
  using R = wexo::server::db::RegistrationTarget;
  static constexpr auto columns =
      std::tuple{column("id", &R::id), column("deployment_id", &R::deployment_id),
                 column("max_gateways", &R::max_gateways), column("owner_user_id", &R::owner_user_id)};
};

namespace wexo::server::db {
namespace {

#define WEXO_REGISTRATION_TARGET                                                                                 \
  "SELECT distribution.id, distribution.deployment_id, distribution.max_gateways, project.owner_user_id "        \
  "FROM runtime_distributions AS distribution JOIN projects AS project ON project.id = distribution.project_id " \
  "WHERE distribution.public_id = $1 AND distribution.status = 'active'"

constexpr sql::Statement kRegisteredGateway = sql::Statement::both(
    "SELECT gateway_id FROM runtime_distribution_gateways WHERE distribution_id = $1 AND machine_id = $2");

ApiError device_limit_reached() { return ApiError::conflict("runtime distribution device limit reached"); }

// PostgreSQL: the distribution's row lock orders concurrent registrations, so the count and the
// insert see every registration committed before them.
Awaitable<Result<DistributionRegistration, ApiError>> register_postgres(sql::Transaction& tx,
                                                                        const std::string& public_id,
                                                                        const std::string& machine_id,
                                                                        const std::string& gateway_id) {
  static constexpr sql::Statement target = sql::Statement::both(WEXO_REGISTRATION_TARGET " FOR UPDATE OF distribution");
  static constexpr sql::Statement count =
      sql::Statement::both("SELECT COUNT(*) FROM runtime_distribution_gateways WHERE distribution_id = $1");
  static constexpr sql::Statement insert_registration = sql::Statement::both(
      "INSERT INTO runtime_distribution_gateways (distribution_id, machine_id, gateway_id) VALUES ($1, $2, $3)", true);

  WEXO_CO_TRY(const std::optional<RegistrationTarget> found,
              co_await fetch_optional<RegistrationTarget>(tx, target, public_id));
  if (!found) co_return unexpected(ApiError::unauthorized());
  WEXO_CO_TRY(std::optional<std::string> registered,
              co_await fetch_optional<std::string>(tx, kRegisteredGateway, found->id, machine_id));
  if (registered) {
    // Placed on the deployment again, as SQLite does.
    WEXO_CO_CHECK(co_await execute(tx, kInsertAssignmentIfMissing, found->deployment_id, *registered));
    co_return DistributionRegistration{std::move(*registered), found->owner_user_id};
  }
  WEXO_CO_TRY(const std::int64_t registrations, co_await fetch_one<std::int64_t>(tx, count, found->id));
  if (registrations >= found->max_gateways) co_return unexpected(device_limit_reached());
  WEXO_CO_CHECK(co_await execute(tx, insert_registration, found->id, machine_id, gateway_id));
  WEXO_CO_CHECK(co_await execute(tx, kInsertAssignmentIfMissing, found->deployment_id, gateway_id));
  co_return DistributionRegistration{gateway_id, found->owner_user_id};
}

// SQLite: one writer at a time, and the count and the insert are one statement.
Awaitable<Result<DistributionRegistration, ApiError>> register_sqlite(sql::Transaction& tx,
                                                                      const std::string& public_id,
                                                                      const std::string& machine_id,
                                                                      const std::string& gateway_id) {
  static constexpr sql::Statement target = sql::Statement::both(WEXO_REGISTRATION_TARGET);
  // Inserts nothing when the distribution is full or the machine is registered already; a gateway id
  // registered by another machine is still a unique violation (Conflict).
  static constexpr sql::Statement insert_within_limit = sql::Statement::both(
      "INSERT INTO runtime_distribution_gateways (distribution_id, machine_id, gateway_id) "
      "SELECT $1, $2, $3 WHERE (SELECT COUNT(*) FROM runtime_distribution_gateways WHERE distribution_id = $1) < $4 "
      "ON CONFLICT (distribution_id, machine_id) DO NOTHING",
      true);

  WEXO_CO_TRY(const std::optional<RegistrationTarget> found,
              co_await fetch_optional<RegistrationTarget>(tx, target, public_id));
  if (!found) co_return unexpected(ApiError::unauthorized());
  WEXO_CO_CHECK(co_await execute(tx, insert_within_limit, found->id, machine_id, gateway_id, found->max_gateways));
  WEXO_CO_TRY(std::optional<std::string> registered,
              co_await fetch_optional<std::string>(tx, kRegisteredGateway, found->id, machine_id));
  if (!registered) co_return unexpected(device_limit_reached());
  WEXO_CO_CHECK(co_await execute(tx, kInsertAssignmentIfMissing, found->deployment_id, *registered));
  co_return DistributionRegistration{std::move(*registered), found->owner_user_id};
}

#undef WEXO_REGISTRATION_TARGET

}  // namespace

Awaitable<Result<DistributionRegistration, ApiError>> Database::register_distribution_gateway(
    std::string public_id, std::string machine_id, std::string gateway_id) const {
  const bool postgres = dialect() == sql::Dialect::postgres;
  co_return co_await transaction([&](sql::Transaction& tx) -> Awaitable<Result<DistributionRegistration, ApiError>> {
    return postgres ? register_postgres(tx, public_id, machine_id, gateway_id)
                    : register_sqlite(tx, public_id, machine_id, gateway_id);
  });
}

}  // namespace wexo::server::db
