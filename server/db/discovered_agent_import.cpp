// Finding and importing agents that gateways advertise: Database::find_discovered_agent_profile and
// Database::import_discovered_agent.
#include <unordered_set>

#include "server/db/database.hpp"
#include "server/db/discovered_agents.hpp"
#include "server/db/profile_content.hpp"
#include "server/db/profile_version_writes.hpp"
#include "server/db/project_bindings.hpp"
#include "server/db/query.hpp"

namespace wexo::server::db {

namespace {

// The binding's provider key: its config's "providerKey" when not empty, else its provider column.
#define WEXO_SQLITE_BINDING_PROVIDER_KEY \
  "COALESCE(NULLIF(json_extract(binding.config, '$.providerKey'), ''), binding.provider)"
// NULLIF turns an empty key into NULL so that COALESCE moves on: a config with "providerKey" set
// to "" and the provider column "gateway" gives "gateway".
#define WEXO_PG_BINDING_PROVIDER_KEY "COALESCE(NULLIF(binding.config ->> 'providerKey', ''), binding.provider)"

// The oldest binding of an unarchived profile of the App to the agent; parameters: App, gateway,
// agent, provider key.
#define WEXO_BOUND_AGENT_QUERY(provider_key)                                                          \
  "SELECT binding.id FROM agent_bindings AS binding JOIN agent_profiles AS profile "                  \
  "ON profile.id = binding.profile_id WHERE profile.project_id = $1 AND profile.archived_at IS NULL " \
  "AND binding.gateway_id = $2 AND binding.agent_id = $3 AND " provider_key                           \
  " = $4 "                                                                                            \
  "ORDER BY binding.created_at ASC, binding.id ASC LIMIT 1"

// Takes any executor, so the same lookup serves as a first check on the pool and as the deciding
// check inside the transaction. The order by creation time and then id makes the choice repeatable
// when several bindings match.
Awaitable<Result<std::optional<Uuid>, ApiError>> find_bound_agent(sql::Executor& on, const Uuid& project_id,
                                                                  const DiscoveredAgent& agent,
                                                                  const std::string& provider_key) {
  static constexpr sql::Statement q{.sqlite = WEXO_BOUND_AGENT_QUERY(WEXO_SQLITE_BINDING_PROVIDER_KEY),
                                    .postgres = WEXO_BOUND_AGENT_QUERY(WEXO_PG_BINDING_PROVIDER_KEY)};
  // No match is an empty optional, not an error; the callers read it as "not imported yet".
  co_return co_await fetch_optional<Uuid>(on, q, project_id, agent.gateway_id, agent.agent_id, provider_key);
}

// The first candidate no profile of the App (archived ones included) uses.
Awaitable<Result<std::string, ApiError>> allocate_slug(sql::Executor& on, const Uuid& project_id,
                                                       const std::string& base_slug) {
  // One query tests the whole candidate list. SQLite has no array type, so the list is unpacked
  // there with json_each, while PostgreSQL compares against an array.
  static constexpr sql::Statement q{
      .sqlite = "SELECT slug FROM agent_profiles WHERE project_id = $1 AND slug IN (SELECT value FROM json_each($2))",
      .postgres = "SELECT slug FROM agent_profiles WHERE project_id = $1 AND slug = ANY($2)"};
  std::vector<std::string> candidates = discovered_slug_candidates(base_slug);
  WEXO_CO_TRY(const std::vector<std::string> taken_rows,
              co_await fetch_all<std::string>(on, q, project_id, candidates));
  // The query returns the taken slugs in no particular order, so they go into a set and the loop
  // follows the candidate order instead. With "helper" and "helper-3" taken, the result is
  // "helper-2".
  const std::unordered_set<std::string> taken(taken_rows.begin(), taken_rows.end());
  for (std::string& candidate : candidates) {
    if (!taken.contains(candidate)) co_return std::move(candidate);
  }
  // Reached when each of the 999 candidates is in use.
  co_return unexpected(ApiError::invalid("could not allocate a profile slug for the discovered agent"));
}

// The rows of a new import, in one transaction. Another import of the agent that committed since
// the first lookup is found again here and its binding returned.
Awaitable<Result<Uuid, ApiError>> write_import(sql::Transaction& tx, const Uuid& project_id,
                                               const DiscoveredAgent& agent, const DiscoveredAgentImport& plan,
                                               const std::string& slug, const std::string& content_hash) {
  // SQLite's BEGIN IMMEDIATE already holds the write lock; PostgreSQL serialises the App's imports
  // on its row. An unknown App locks nothing and fails at the profile insert.
  static constexpr sql::Statement lock_app{.sqlite = "SELECT id FROM projects WHERE id = $1",
                                           .postgres = "SELECT id FROM projects WHERE id = $1 FOR UPDATE"};
  static constexpr sql::Statement insert_profile = sql::Statement::both(
      "INSERT INTO agent_profiles (id, project_id, slug, name, description) VALUES ($1, $2, $3, $4, $5)", true);
  static constexpr sql::Statement insert_binding = sql::Statement::both(
      "INSERT INTO agent_bindings (id, profile_id, provider, gateway_id, agent_id, config) "
      "VALUES ($1, $2, $3, $4, $5, $6)",
      true);
  // The version number is the literal 1 because the profile is inserted in the same transaction
  // and cannot have an earlier version.
  static constexpr sql::Statement insert_version = sql::Statement::both(
      "INSERT INTO agent_profile_versions (id, profile_id, version_number, persona, runtime, presentation, source, "
      "content_hash, change_summary) VALUES ($1, $2, 1, $3, $4, $5, $6, $7, $8)",
      true);
  // The profile and its version refer to each other: the profile goes in first without an active
  // version, and this update closes the circle once the version row exists.
  static constexpr sql::Statement activate =
      sql::Statement::both("UPDATE agent_profiles SET active_version_id = $2 WHERE id = $1");
  // 10000 is the full weight, so the first version carries the whole rollout.
  static constexpr sql::Statement rollout = sql::Statement::both(
      "INSERT INTO agent_profile_rollouts (profile_id, profile_version_id, weight_bps) VALUES ($1, $2, 10000)");

  // Run for its lock; the returned id is dropped. It has to come before the lookup below: of two
  // simultaneous imports of one agent, the later waits here until the first ends, and only then
  // searches. With the order swapped, both could find nothing and both insert.
  WEXO_CO_CHECK(co_await fetch_optional<Uuid>(tx, lock_app, project_id));
  WEXO_CO_TRY(const std::optional<Uuid> bound, co_await find_bound_agent(tx, project_id, agent, plan.provider_key));
  if (bound) {
    // An agent that is already bound still gets its binding linked to the App, so a repeated
    // import ends with the same link as a new one.
    WEXO_CO_CHECK(co_await insert_project_binding(tx, project_id, *bound));
    co_return *bound;
  }

  // The ids are made up front so that the rows can refer to one another without reading anything
  // back.
  const Uuid profile_id = Uuid::new_v4();
  const Uuid binding_id = Uuid::new_v4();
  const Uuid version_id = Uuid::new_v4();
  const NewProfileVersion& version = plan.version;
  // The inserts follow their references: the profile before the binding and version that carry its
  // id, and the version before its capabilities, activation and rollout. A failing step returns
  // its error at once, so the later ones do not run.
  WEXO_CO_CHECK(
      co_await execute(tx, insert_profile, profile_id, project_id, slug, plan.display_name, plan.description));
  WEXO_CO_CHECK(co_await execute(tx, insert_binding, binding_id, profile_id, plan.provider_type, agent.gateway_id,
                                 agent.agent_id, plan.binding_config));
  WEXO_CO_CHECK(co_await execute(tx, insert_version, version_id, profile_id, version.persona, version.runtime,
                                 version.presentation, version.source, content_hash, version.change_summary));
  WEXO_CO_CHECK(co_await insert_version_capabilities(tx, version_id, version.capabilities));
  WEXO_CO_CHECK(co_await execute(tx, activate, profile_id, version_id));
  WEXO_CO_CHECK(co_await execute(tx, rollout, profile_id, version_id));
  WEXO_CO_CHECK(co_await insert_project_binding(tx, project_id, binding_id));
  co_return binding_id;
}

}  // namespace

// Unlike the lookup an import uses, this one also finds archived profiles and reports that through
// the archived flag. The result is empty when no profile matches.
Awaitable<Result<std::optional<DiscoveredAgentProfile>, ApiError>> Database::find_discovered_agent_profile(
    const Uuid& project_id, const std::string& agent_id, const std::string& provider_key,
    const std::string& gateway_id) const {
// Unarchived profiles have a NULL archived_at and come first, so an archived one is returned only
// when no unarchived one matches. NULLS FIRST is spelled out because PostgreSQL puts NULLs last in
// ascending order.
#define WEXO_DISCOVERED_PROFILE_QUERY(provider_key)                                                         \
  "SELECT profile.id AS profile_id, profile.archived_at IS NOT NULL AS archived, binding.id AS binding_id " \
  "FROM agent_profiles AS profile JOIN agent_bindings AS binding ON binding.profile_id = profile.id "       \
  "WHERE profile.project_id = $1 AND binding.agent_id = $2 AND " provider_key                               \
  " = $3 "                                                                                                  \
  "AND binding.gateway_id = $4 "                                                                            \
  "ORDER BY profile.archived_at ASC NULLS FIRST, profile.created_at ASC, profile.id ASC LIMIT 1"
  static constexpr sql::Statement q{.sqlite = WEXO_DISCOVERED_PROFILE_QUERY(WEXO_SQLITE_BINDING_PROVIDER_KEY),
                                    .postgres = WEXO_DISCOVERED_PROFILE_QUERY(WEXO_PG_BINDING_PROVIDER_KEY)};
#undef WEXO_DISCOVERED_PROFILE_QUERY
  // The key is brought to its stored form before the search. "ab", for example, is shorter than
  // the three bytes an identifier needs, so the search runs with "gateway-provider".
  const std::string key = discovered_provider_key(provider_key);
  co_return co_await fetch_optional<DiscoveredAgentProfile>(pool(), q, project_id, agent_id, key, gateway_id);
}

// Returns the id of the agent's binding, whether found or newly made. The first lookup lets a
// repeated import finish without entering write_import; only write_import's own lookup, made under
// the lock, decides that new rows are needed.
Awaitable<Result<Uuid, ApiError>> Database::import_discovered_agent(const Uuid& project_id,
                                                                    const DiscoveredAgent& agent) const {
  const DiscoveredAgentImport plan = plan_discovered_agent_import(agent);
  WEXO_CO_TRY(const std::optional<Uuid> bound, co_await find_bound_agent(pool(), project_id, agent, plan.provider_key));
  if (bound) {
    WEXO_CO_CHECK(co_await add_project_binding(project_id, *bound));
    co_return *bound;
  }
  // The slug and the content hash are worked out before the transaction starts, which keeps this
  // work out of the time the lock is held.
  WEXO_CO_TRY(const std::string slug, co_await allocate_slug(pool(), project_id, plan.base_slug));
  const NewProfileVersion& version = plan.version;
  // The change summary is not part of the hash, so versions that differ only in their summary hash
  // alike.
  WEXO_CO_TRY(const std::string content_hash,
              profile_version_content_hash(version.persona, version.runtime, version.presentation, version.source,
                                           version.capabilities));
  // Capturing by reference holds because the transaction is awaited right here: this coroutine's
  // frame, with the plan, slug and hash in it, outlives the lambda's run.
  co_return co_await transaction([&](sql::Transaction& tx) -> Awaitable<Result<Uuid, ApiError>> {
    co_return co_await write_import(tx, project_id, agent, plan, slug, content_hash);
  });
}

}  // namespace wexo::server::db
