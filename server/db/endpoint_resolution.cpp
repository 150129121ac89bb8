// Database::resolve_endpoint: the endpoint that a request's `model` names within one App, or within
// every enabled App when the request names none (the admin key's unscoped road).
#include "server/db/binding_rows.hpp"
#include "server/db/database.hpp"
#include "server/db/query.hpp"

// Keeps the endpoints whose binding is listed for the App ($1).
#define WEXO_MEMBER_OF_APP \
  "JOIN project_bindings membership ON membership.binding_id = endpoint.binding_id AND membership.project_id = $1"
// The rank of endpoints within one kind of match: the oldest first, then the lowest id.
#define WEXO_OLDEST_FIRST "ORDER BY endpoint.created_at ASC, endpoint.id ASC LIMIT 1"
// SQLite: a text that orders as (created_at, id) and ends with the 16 id bytes (see resolve_endpoint).
#define WEXO_AGE_KEY "endpoint.created_at || x'00' || endpoint.id"
// SQLite: the id at the end of the smallest of the keys `key` gives, or NULL when it gives none.
#define WEXO_ID_OF_SMALLEST_KEY(key) "substr(CAST(min(" key ") AS BLOB), -16)"
// What EndpointTargetRow reads.
#define WEXO_ENDPOINT_TARGET_COLUMNS                                                                    \
  "endpoint.id AS endpoint_id, endpoint.slug AS endpoint_slug, endpoint.name AS endpoint_name, "        \
  "endpoint.request_timeout_ms AS request_timeout_ms, endpoint.profile_id AS profile_id, "              \
  "endpoint.binding_id AS binding_id, binding.gateway_id AS gateway_id, binding.agent_id AS agent_id, " \
  "binding.config AS binding_config"

// PostgreSQL: each kind of match gives the whole endpoint row (`endpoint`), or NULL when it finds
// none. The first kind that finds one decides; its binding is joined once. OFFSET 0 keeps the
// planner from copying the COALESCE into every column it gives.
#define WEXO_POSTGRES_RESOLUTION(kinds)                                                                   \
  "SELECT (chosen.endpoint).id AS endpoint_id, (chosen.endpoint).slug AS endpoint_slug, "                 \
  "(chosen.endpoint).name AS endpoint_name, (chosen.endpoint).request_timeout_ms AS request_timeout_ms, " \
  "(chosen.endpoint).profile_id AS profile_id, (chosen.endpoint).binding_id AS binding_id, "              \
  "binding.gateway_id AS gateway_id, binding.agent_id AS agent_id, binding.config AS binding_config "     \
  "FROM (SELECT COALESCE(" kinds                                                                          \
  ") AS endpoint OFFSET 0) chosen "                                                                       \
  "JOIN agent_bindings binding ON binding.id = (chosen.endpoint).binding_id "                             \
  "WHERE EXISTS (SELECT FROM projects project WHERE project.id = $1 AND project.enabled)"
#define WEXO_POSTGRES_BY_SLUG \
  "(SELECT endpoint FROM agent_endpoints endpoint " WEXO_MEMBER_OF_APP " WHERE endpoint.slug = $2 AND endpoint.enabled)"
#define WEXO_POSTGRES_BY_ID \
  "(SELECT endpoint FROM agent_endpoints endpoint " WEXO_MEMBER_OF_APP " WHERE endpoint.id = $3 AND endpoint.enabled)"
// Each profile of the slug gives its oldest enabled endpoint of the App by walking the
// (profile_id, enabled, created_at, id) index, which stops at the first one the App lists (the
// membership test is a scalar subquery, so it runs per endpoint in index order); across profiles
// the oldest of those wins.
#define WEXO_POSTGRES_BY_PROFILE_SLUG                                                                              \
  "(SELECT candidate.endpoint FROM agent_profiles profile CROSS JOIN LATERAL ("                                    \
  "SELECT endpoint, endpoint.created_at, endpoint.id FROM agent_endpoints endpoint "                               \
  "WHERE endpoint.profile_id = profile.id AND endpoint.enabled AND (SELECT TRUE FROM project_bindings membership " \
  "WHERE membership.project_id = $1 AND membership.binding_id = endpoint.binding_id) " WEXO_OLDEST_FIRST           \
  ") candidate WHERE profile.slug = $2 ORDER BY candidate.created_at ASC, candidate.id ASC LIMIT 1)"
#define WEXO_POSTGRES_BY_AGENT_ID                                                         \
  "(SELECT endpoint FROM agent_bindings binding "                                         \
  "JOIN agent_endpoints endpoint ON endpoint.binding_id = binding.id " WEXO_MEMBER_OF_APP \
  " WHERE binding.agent_id = $2 AND endpoint.enabled " WEXO_OLDEST_FIRST ")"

// Every App's endpoints: each kind of match with its rank (`id_rank` for the endpoint id), the
// best rank first, then the oldest.
#define WEXO_RESOLUTION_IN_ANY_APP(id_rank)                                                       \
  "SELECT " WEXO_ENDPOINT_TARGET_COLUMNS                                                          \
  " FROM ("                                                                                       \
  "SELECT endpoint.id, 0 AS match_rank FROM agent_endpoints endpoint WHERE endpoint.slug = $1 "   \
  "UNION ALL SELECT endpoint.id, " id_rank                                                        \
  " FROM agent_endpoints endpoint WHERE endpoint.id = $2 "                                        \
  "UNION ALL SELECT endpoint.id, 2 FROM agent_profiles profile "                                  \
  "JOIN agent_endpoints endpoint ON endpoint.profile_id = profile.id WHERE profile.slug = $1 "    \
  "UNION ALL SELECT endpoint.id, 3 FROM agent_bindings binding "                                  \
  "JOIN agent_endpoints endpoint ON endpoint.binding_id = binding.id WHERE binding.agent_id = $1" \
  ") matched "                                                                                    \
  "JOIN agent_endpoints endpoint ON endpoint.id = matched.id "                                    \
  "JOIN agent_bindings binding ON binding.id = endpoint.binding_id "                              \
  "WHERE endpoint.enabled AND EXISTS (SELECT 1 FROM project_bindings membership "                 \
  "JOIN projects project ON project.id = membership.project_id AND project.enabled "              \
  "WHERE membership.binding_id = endpoint.binding_id) "                                           \
  "ORDER BY matched.match_rank ASC, endpoint.created_at ASC, endpoint.id ASC LIMIT 1"

namespace wexo::server::db {

namespace {

// The endpoint id a model text names. SQLite reads every text form of a UUID, hex digits in either
// case; PostgreSQL compares the id's own text, so only the lowercase hyphenated form names one.
std::optional<Uuid> endpoint_id_named_by(sql::Dialect dialect, std::string_view model) {
  auto parsed = Uuid::parse(model);
  if (!parsed) return std::nullopt;
  if (dialect == sql::Dialect::postgres && parsed->to_string() != model) return std::nullopt;
  return *parsed;
}

}  // namespace

Awaitable<Result<EndpointTargetRow, ApiError>> Database::resolve_endpoint(std::optional<Uuid> project_id,
                                                                          std::string model) const {
  const std::optional<Uuid> model_id = endpoint_id_named_by(dialect(), model);
  if (!project_id) {
    // The same kinds in the same rank, among the endpoints whose binding some enabled App lists.
    // Each kind is found through its own index; only the admin key comes this way.
    static constexpr sql::Statement in_any_app{
        .sqlite = WEXO_RESOLUTION_IN_ANY_APP("1"),
        .postgres = WEXO_RESOLUTION_IN_ANY_APP("4"),
    };
    co_return co_await fetch_one<EndpointTargetRow>(pool(), in_any_app, model, model_id);
  }
  static constexpr sql::Statement q{
      .sqlite =
          "SELECT " WEXO_ENDPOINT_TARGET_COLUMNS " "
          "FROM agent_endpoints endpoint "
          "JOIN agent_bindings binding ON binding.id = endpoint.binding_id "
          "JOIN projects project ON project.id = $1 AND project.enabled "
          "WHERE endpoint.rowid = COALESCE("
          "(SELECT endpoint.rowid FROM agent_endpoints endpoint " WEXO_MEMBER_OF_APP
          " WHERE endpoint.slug = $2 AND endpoint.enabled), "
          "(SELECT endpoint.rowid FROM agent_endpoints endpoint " WEXO_MEMBER_OF_APP
          " WHERE endpoint.id = $3 AND endpoint.enabled), "
          "(SELECT rowid FROM agent_endpoints WHERE id = (SELECT " WEXO_ID_OF_SMALLEST_KEY(
              "(SELECT " WEXO_AGE_KEY " FROM agent_endpoints endpoint " WEXO_MEMBER_OF_APP
              " WHERE endpoint.profile_id = profile.id AND endpoint.enabled = TRUE " WEXO_OLDEST_FIRST ")")
          " FROM agent_profiles profile WHERE profile.slug = $2)), "
          "(SELECT rowid FROM agent_endpoints WHERE id = (SELECT " WEXO_ID_OF_SMALLEST_KEY(
              "(SELECT " WEXO_AGE_KEY " FROM agent_endpoints endpoint "
              "WHERE endpoint.binding_id = binding.id AND endpoint.enabled = TRUE " WEXO_OLDEST_FIRST ")")
          " FROM agent_bindings binding "
          "JOIN project_bindings membership ON membership.binding_id = binding.id AND membership.project_id = $1 "
          "WHERE binding.agent_id = $2)))",
      .postgres = WEXO_POSTGRES_RESOLUTION(WEXO_POSTGRES_BY_SLUG ", " WEXO_POSTGRES_BY_PROFILE_SLUG
                                           ", " WEXO_POSTGRES_BY_AGENT_ID ", " WEXO_POSTGRES_BY_ID)};
  // The same without the id kind, for model texts that are no UUID (which match no id).
  static constexpr sql::Statement q_without_id{.sqlite = q.sqlite,
                                               .postgres = WEXO_POSTGRES_RESOLUTION(WEXO_POSTGRES_BY_SLUG
                                                                                    ", " WEXO_POSTGRES_BY_PROFILE_SLUG
                                                                                    ", " WEXO_POSTGRES_BY_AGENT_ID)};
  co_return co_await fetch_one<EndpointTargetRow>(pool(), model_id ? q : q_without_id, *project_id, model, model_id);
}

}  // namespace wexo::server::db
