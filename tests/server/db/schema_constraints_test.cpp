// The keys, checks and defaults of the final schema, one case per rule, on both dialects.
//
// The cases are written once, in SQL that both dialects read: booleans as TRUE and FALSE, JSON
// read back through CAST(... AS TEXT), ids and digests as blob literals X'hh' (blob_literals.hpp).

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <deque>

#include "tests/server/db/blob_literals.hpp"
#include "tests/server/db/postgres_scratch.hpp"
#include "tests/server/db/sqlite_scratch.hpp"

namespace wexo::server::db {
namespace schema_constraints_test {

using sql::Dialect;
using wexo::testing::ScratchPostgres;
using wexo::testing::ScratchSqlite;
using wexo::testing::with_postgres_literals;

// A complete permissions object, valid in both dialects.
constexpr const char* kPermissions =
    R"('{"chatCompletions": "access", "embeddings": "access", "speech": "none", )"
    R"("transcriptions": "none", "realtime": "none", "runtime": "none", "agents": "read", )"
    R"("project": "write"}')";

// Two Apps (a1, a2), each with a profile (b1, b2) and its version 1 (c1, c2); App a1 also has a
// primary deployment (d1), a binding (e1) with an endpoint, an API key (f1), a distribution, a
// connected session on gw-1, a machine with a pending pairing request and an authorization, a
// trace, a comparison and a launch channel.
std::string fixture() {
  // The text goes through fmt, so {{}} turns into {} and {0} places the same permissions in both
  // keys. Rows come in the order their references need. Profiles start without an active version,
  // because a version names its profile, and b1 gets its version by the UPDATE. App a2 has no
  // endpoint, which lets one case delete it.
  return fmt::format(R"sql(
INSERT INTO projects (id, slug, name, gateway_id, app_id) VALUES
  (X'a1', 'app-1', 'App 1', 'gw-1', 'wexo_app_1'), (X'a2', 'app-2', 'App 2', 'gw-2', 'wexo_app_2');
INSERT INTO runtime_deployments (id, project_id, name, is_primary) VALUES (X'd1', X'a1', 'development', TRUE);
INSERT INTO agent_profiles (id, project_id, slug, name) VALUES
  (X'b1', X'a1', 'helper', 'Helper'), (X'b2', X'a2', 'helper', 'Helper');
INSERT INTO agent_profile_versions (id, profile_id, version_number, content_hash) VALUES
  (X'c1', X'b1', 1, 'h1'), (X'c2', X'b2', 1, 'h2');
UPDATE agent_profiles SET active_version_id = X'c1' WHERE id = X'b1';
INSERT INTO agent_bindings (id, profile_id, provider, gateway_id, agent_id) VALUES
  (X'e1', X'b1', 'openclaw', 'gw-1', 'agent-1');
INSERT INTO agent_endpoints (id, slug, name, profile_id, binding_id) VALUES
  (X'e9', 'helper', 'Helper', X'b1', X'e1');
INSERT INTO api_keys (id, project_id, name, scope_mode, permissions, key_prefix, key_hash) VALUES
  (X'f1', X'a1', 'key', 'selected', {0}, 'wexo_k', X'0f01'),
  (X'f2', X'a2', 'key', 'all', {0}, 'wexo_k', X'0f02');
INSERT INTO runtime_distributions (id, project_id, deployment_id, name, public_id, max_gateways)
  VALUES (X'71', X'a1', X'd1', 'App registration', 'wexo_app_1', 1000);
INSERT INTO agent_gateway_sessions (id, gateway_id, session_id, status) VALUES
  (X'51', 'gw-1', X'5101', 'connected');
INSERT INTO agent_gateway_machines (machine_id, public_key) VALUES ('m-1', 'pk-1');
INSERT INTO agent_gateway_pairing_requests (id, machine_id, expires_at) VALUES
  (X'61', 'm-1', '2030-01-01T00:00:00.000Z');
INSERT INTO agent_gateway_authorizations (gateway_id, machine_id, token_prefix, token_hash,
  token_expires_at) VALUES ('gw-1', 'm-1', 'tok', X'0a01', '2030-01-01T00:00:00.000Z');
INSERT INTO endpoint_traces (id, request_id, project_id, status, request) VALUES
  (X'81', X'8101', X'a1', 'ok', '{{}}');
INSERT INTO comparisons (id, project_id, deployment_id, gateway_id, content_hash, status,
  not_exhaustive, sequential_replay, corpus_agents, configured_models, tested_models,
  passed_models, device_architecture, monotonic_duration_ms, started_at) VALUES
  (X'91', X'a1', X'd1', 'gw-1', 'sha256:x', 'completed', FALSE, FALSE, 1, 1, 1, 1, 'arm64', 5,
   '2024-01-01T00:00:00.000Z');
INSERT INTO project_runtime_channels (id, project_id, name, public_id, launch_key_prefix,
  launch_key_hash) VALUES (X'31', X'a1', 'web', X'3101', 'launch_1', X'3102');
)sql",
                     kPermissions);
}

// How a statement ends, named once for both dialects.
enum class Outcome {
  ok,
  unique,
  // Kept apart from unique because SQLite gives a primary key clash its own code, while PostgreSQL
  // uses 23505 for both.
  primary_key,
  check,
  foreign_key,
  restrict,  // a delete refused by ON DELETE RESTRICT
  not_null,
  invalid_text,  // PostgreSQL refuses the text of a typed value (JSON that does not parse)
  wrong_type,    // PostgreSQL refuses a value of another type (an integer for a boolean)
};

// The two dialects may end the same statement differently, so every case states both endings.
struct Expected {
  Outcome sqlite;
  Outcome postgres;
};
constexpr Expected both(Outcome outcome) { return {outcome, outcome}; }

// SQLite: the extended result code; PostgreSQL: the SQLSTATE. Empty for success.
std::string code_of(Dialect dialect, Outcome outcome) {
  const bool sqlite = dialect == Dialect::sqlite;
  switch (outcome) {
    // The empty text matches what code_text makes of SQLite's 0, so success is compared in the
    // same way as a refusal.
    case Outcome::ok: return "";
    // SQLite's extended codes hold the general constraint code 19 in their low byte and the kind
    // above it: 2067 is 8 * 256 + 19, and 275 is 1 * 256 + 19. Comparing the full number tells the
    // kinds apart.
    case Outcome::unique: return sqlite ? "2067" : "23505";
    case Outcome::primary_key: return sqlite ? "1555" : "23505";
    case Outcome::check: return sqlite ? "275" : "23514";
    case Outcome::foreign_key: return sqlite ? "787" : "23503";
    // SQLite reports a RESTRICT refusal ("FOREIGN KEY constraint failed") with the extended code
    // of a trigger constraint; PostgreSQL as a plain foreign-key violation.
    case Outcome::restrict: return sqlite ? "1811" : "23503";
    case Outcome::not_null: return sqlite ? "1299" : "23502";
    // SQLite has no such ending. The text equals no number, so a case that expected it there would
    // fail.
    case Outcome::invalid_text: return sqlite ? "n/a" : "22P02";
    case Outcome::wrong_type: return sqlite ? "n/a" : "42804";
  }
  // Reached only by a value outside the enum. The switch has no default, so compilers can warn
  // when a new outcome is not handled.
  return "?";
}

// Holds plain pointers and owns nothing. Texts must be literals or be kept in Table, since the
// test parameters use them long after the list was built.
struct ConstraintCase {
  // Becomes part of the test's name, so it must be unique and made of letters, digits and
  // underscores only.
  const char* name;
  const char* sql;
  Expected expected;
  // When the statement succeeds: this query's rows (first column, joined by ", ") must be `value`,
  // or `postgres_value` where PostgreSQL shows the same value differently.
  const char* check = nullptr;
  // Must be set whenever `check` is, because verify builds a std::string from it and a null
  // pointer is not allowed there.
  const char* value = nullptr;
  const char* postgres_value = nullptr;
};

// GoogleTest finds this by argument type and prints the case's name in failures instead of its
// bytes.
void PrintTo(const ConstraintCase& c, std::ostream* out) { *out << c.name; }

constexpr auto kOk = both(Outcome::ok);
constexpr auto kUnique = both(Outcome::unique);
constexpr auto kCheck = both(Outcome::check);
constexpr auto kForeignKey = both(Outcome::foreign_key);
constexpr auto kRestrict = both(Outcome::restrict);
// Rules that only PostgreSQL's schema enforces: SQLite stores any valid JSON there.
constexpr Expected kPostgresCheck{Outcome::ok, Outcome::check};

// The id goes into a blob literal and into the slug, so it must be hex digits. With "ea" and "499"
// the values end in X'e1', 499 and the slug is ep-ea, which is free, so only the timeout can be
// refused. A null timeout leaves the column out and its default applies.
std::string endpoint(const char* id, const char* timeout) {
  return fmt::format(
      "INSERT INTO agent_endpoints (id, slug, name, profile_id, binding_id{}) "
      "VALUES (X'{}', 'ep-{}', 'n', X'b1', X'e1'{}{})",
      timeout ? ", request_timeout_ms" : "", id, id, timeout ? ", " : "", timeout ? timeout : "");
}

// Pairs profile b1 with its own version c1, so the references hold and the weight alone decides
// the result.
std::string rollout(const char* weight) {
  return fmt::format(
      "INSERT INTO agent_profile_rollouts (profile_id, profile_version_id, "
      "weight_bps) VALUES (X'b1', X'c1', {})",
      weight);
}

// Both arguments are inserted as SQL: a text brings its own single quotes, as in "'user'", while
// NULL comes without.
std::string guest(const char* claimed_by, const char* claimed_at) {
  return fmt::format(
      "INSERT INTO guest_projects (project_id, gateway_id, claim_token_hash, "
      "expires_at, claimed_by, claimed_at) VALUES (X'a2', 'gw-guest', X'99', "
      "'2030-01-01T00:00:00.000Z', {}, {})",
      claimed_by, claimed_at);
}

// `total_group` fills four columns at once, in the order median, min, max, samples: "10, 5, 20, 3"
// means median 10, min 5, max 20 from 3 samples. The outcome gets its quotes here, but the error
// must bring its own or be NULL.
std::string run(const char* outcome, const char* first_total, const char* total_group, const char* error) {
  return fmt::format(
      "INSERT INTO comparison_runs (id, comparison_id, position, combination_id, label, rule, "
      "routes, route_labels, outcome, first_total_ms, repeat_total_median_ms, "
      "repeat_total_min_ms, repeat_total_max_ms, repeat_total_samples, error) VALUES "
      "(X'92', X'91', 0, 'c-0', 'l', 'r', '[]', '[]', '{}', {}, {}, {})",
      outcome, first_total, total_group, error);
}

// A key of App a2; `permissions` is a SQL literal, or null to leave the column out.
std::string api_key(const char* scope_mode, const char* permissions, const char* hash) {
  // With null permissions both the column name and its value disappear, so the statement stays
  // well formed and the default is tested. The hash must be hex digits; 0f01 and 0f02 already
  // belong to the fixture's keys.
  return fmt::format(
      "INSERT INTO api_keys (id, project_id, name, scope_mode, {}key_prefix, key_hash) "
      "VALUES (X'f3', X'a2', 'k', '{}', {}{}'p', X'{}')",
      permissions ? "permissions, " : "", scope_mode, permissions ? permissions : "", permissions ? ", " : "", hash);
}

// Cuts one member out of kPermissions and puts the replacement in its place; the SQL quotes around
// the object stay. The member must exist, as the search result is used unchecked.
std::string permissions_without(std::string_view member, std::string_view replacement = "") {
  std::string object = kPermissions;
  const auto at = object.find(fmt::format("\"{}\"", member));
  // The member ends at the next comma or closing brace, which works because the values in
  // kPermissions are plain words.
  const auto end = object.find_first_of(",}", at);
  // After a comma the two characters ", " go too: for runtime, 17 characters of member plus 2 are
  // removed. The last member, project, ends at the brace and loses nothing more. Replacements in
  // the middle therefore end in ", " and one for project does not.
  object.replace(at, end - at + (object[end] == ',' ? 2 : 0), replacement);
  return object;
}

// Cases whose statement text is built above are kept as std::string here.
struct Table {
  std::deque<std::string> texts;  // stable addresses for the c_str() pointers kept in `cases`
  std::vector<ConstraintCase> cases;
  // Adding to a deque does not move the strings already in it. In a vector they could be
  // relocated, and the short ones, stored inside the string object, would change address.
  const char* keep(std::string text) {
    texts.push_back(std::move(text));
    return texts.back().c_str();
  }
};

const std::vector<ConstraintCase>& cases() {
  // Built once at the first call and kept until the program ends, so the pointers stay valid in
  // the copies of the cases that GoogleTest holds.
  static Table table = [] {
    Table t;
    // Each case runs on a new database with only the fixture, so ids such as X'd2' can be used
    // again. A result code does not name the rule that was broken, so a refused statement should
    // break just one.
    auto& c = t.cases;
    // Deployments (one primary per App).
    c.push_back({"second_primary_deployment_refused",
                 "INSERT INTO runtime_deployments (id, project_id, name, is_primary) "
                 "VALUES (X'd2', X'a1', 'production', TRUE)",
                 kUnique});
    // The two new rows leave is_primary at its default, so the limit must count only primary rows.
    // With d1 from the fixture there are three.
    c.push_back({"non_primary_deployments_accepted",
                 "INSERT INTO runtime_deployments (id, project_id, name) VALUES "
                 "(X'd2', X'a1', 'staging'), (X'd3', X'a1', 'qa')",
                 kOk, "SELECT count(*) FROM runtime_deployments", "3"});
    // App a2 has no deployment yet. The row also repeats a1's name, which shows that the name rule
    // works per App as well.
    c.push_back({"primary_deployment_of_another_app_accepted",
                 "INSERT INTO runtime_deployments (id, project_id, name, is_primary) "
                 "VALUES (X'd2', X'a2', 'development', TRUE)",
                 kOk});
    // Not marked primary, so only the repeated name can cause the refusal.
    c.push_back({"deployment_name_unique_per_app",
                 "INSERT INTO runtime_deployments (id, project_id, name) "
                 "VALUES (X'd2', X'a1', 'development')",
                 kUnique});
    // SQLite takes the integer and its check turns it down; PostgreSQL already refuses an integer
    // for a boolean column before any check runs.
    c.push_back({"is_primary_two_refused",
                 "INSERT INTO runtime_deployments (id, project_id, name, is_primary) "
                 "VALUES (X'd2', X'a2', 'x', 2)",
                 {Outcome::check, Outcome::wrong_type}});
    c.push_back({"trace_mode_outside_list_refused",
                 "INSERT INTO runtime_deployments (id, project_id, name, trace_mode) "
                 "VALUES (X'd2', X'a2', 'x', 'verbose')",
                 kCheck});
    // One count tests all defaults together: it is 1 only if every condition holds. This also
    // avoids printing booleans, which the dialects show differently.
    c.push_back({"deployment_defaults",
                 "INSERT INTO runtime_deployments (id, project_id, name) VALUES (X'd2', X'a2', 'x')", kOk,
                 "SELECT count(*) FROM runtime_deployments WHERE id = X'd2' AND NOT is_primary AND "
                 "config_sync_enabled AND trace_mode = 'summary' AND NOT remote_invocation_enabled "
                 "AND active_release_version IS NULL",
                 "1"});
    c.push_back(
        {"active_release_version_zero_refused", "UPDATE runtime_deployments SET active_release_version = 0", kCheck});
    // Endpoints.
    c.push_back({"request_timeout_499_refused", t.keep(endpoint("ea", "499")), kCheck});
    // The four values sit on both sides of each limit: 500 and 120000 are accepted, and 499 and
    // 120001 are the nearest values outside.
    c.push_back({"request_timeout_120001_refused", t.keep(endpoint("ea", "120001")), kCheck});
    c.push_back({"request_timeout_500_accepted", t.keep(endpoint("ea", "500")), kOk});
    c.push_back({"request_timeout_120000_accepted", t.keep(endpoint("ea", "120000")), kOk});
    c.push_back({"request_timeout_default_30000", t.keep(endpoint("ea", nullptr)), kOk,
                 "SELECT request_timeout_ms FROM agent_endpoints WHERE id = X'ea'", "30000"});
    c.push_back({"endpoint_slug_unique_across_apps",
                 "INSERT INTO agent_endpoints (id, slug, name, profile_id, binding_id) "
                 "VALUES (X'ea', 'helper', 'n', X'b1', X'e1')",
                 kUnique});
    c.push_back(
        {"binding_named_by_endpoint_cannot_be_deleted", "DELETE FROM agent_bindings WHERE id = X'e1'", kRestrict});
    // The delete would take profile b1 along, which endpoint e9 still names, so the whole
    // statement has to fail.
    c.push_back(
        {"app_whose_profile_has_an_endpoint_cannot_be_deleted", "DELETE FROM projects WHERE id = X'a1'", kRestrict});
    // App a2 also owns a key, and its profile has a version; none of them may block the delete.
    // The missing profile b2 shows that the rows went with the App.
    c.push_back({"app_without_endpoints_deleted_with_its_rows", "DELETE FROM projects WHERE id = X'a2'", kOk,
                 "SELECT count(*) FROM agent_profiles WHERE id = X'b2'", "0"});
    // Rollouts.
    c.push_back({"weight_0_refused", t.keep(rollout("0")), kCheck});
    // Together with the cases around it this fixes the range: 1 and 10000 are the smallest and
    // largest weights accepted.
    c.push_back({"weight_10001_refused", t.keep(rollout("10001")), kCheck});
    c.push_back({"weight_1_accepted", t.keep(rollout("1")), kOk});
    c.push_back({"weight_10000_accepted", t.keep(rollout("10000")), kOk});
    // Profile b1 and version c2 both exist, but c2 belongs to b2. Only a key that checks the two
    // columns as a pair can refuse this.
    c.push_back({"rollout_of_another_profiles_version_refused",
                 "INSERT INTO agent_profile_rollouts (profile_id, profile_version_id, weight_bps) "
                 "VALUES (X'b1', X'c2', 100)",
                 kForeignKey});
    // Profiles and versions.
    c.push_back({"active_version_of_another_profile_refused_at_commit",
                 "BEGIN; UPDATE agent_profiles SET active_version_id = X'c2' WHERE id = X'b1'; "
                 "COMMIT",
                 kForeignKey});
    // The profile names version c3 before it exists, and c3 in turn needs the profile. This works
    // only because the reference is checked at COMMIT, so both inserts must share one transaction.
    c.push_back({"profile_before_its_first_version_in_one_transaction",
                 "BEGIN; INSERT INTO agent_profiles (id, project_id, slug, name, "
                 "active_version_id) VALUES (X'b3', X'a1', 'new', 'New', X'c3'); "
                 "INSERT INTO agent_profile_versions (id, profile_id, version_number, "
                 "content_hash) VALUES (X'c3', X'b3', 1, 'h'); COMMIT",
                 kOk,
                 "SELECT count(*) FROM agent_profiles WHERE id = X'b3' AND "
                 "active_version_id = X'c3'",
                 "1"});
    c.push_back({"profile_slug_unique_within_app",
                 "INSERT INTO agent_profiles (id, project_id, slug, name) "
                 "VALUES (X'b3', X'a1', 'helper', 'x')",
                 kUnique});
    // The project id is left out and is therefore null. Nulls do not count as equal in the unique
    // key, so two such profiles can have the same slug.
    c.push_back({"app_less_profiles_share_a_slug",
                 "INSERT INTO agent_profiles (id, slug, name) VALUES (X'b3', 's', 'x'), "
                 "(X'b4', 's', 'x')",
                 kOk});
    c.push_back({"version_number_unique_per_profile",
                 "INSERT INTO agent_profile_versions (id, profile_id, version_number, "
                 "content_hash) VALUES (X'c3', X'b1', 1, 'h')",
                 kUnique});
    c.push_back({"version_number_zero_refused",
                 "INSERT INTO agent_profile_versions (id, profile_id, version_number, "
                 "content_hash) VALUES (X'c3', X'b1', 0, 'h')",
                 kCheck});
    // Four columns are joined into one text: the persona's {"files": {}} followed by {} for each
    // of runtime, presentation and source. Without the casts PostgreSQL would not join them as
    // text, as || between JSON values merges them.
    c.push_back({"version_defaults",
                 "INSERT INTO agent_profile_versions (id, profile_id, version_number, "
                 "content_hash) VALUES (X'c3', X'b1', 2, 'h')",
                 kOk,
                 "SELECT CAST(persona AS TEXT) || CAST(runtime AS TEXT) || "
                 "CAST(presentation AS TEXT) || CAST(source AS TEXT) FROM "
                 "agent_profile_versions WHERE id = X'c3'",
                 R"({"files": {}}{}{}{})"});
    // The text is not JSON at all. SQLite stores text and depends on its check, while PostgreSQL
    // fails earlier, when it reads the value as JSON.
    c.push_back({"persona_must_be_valid_json",
                 "UPDATE agent_profile_versions SET persona = '{' WHERE id = X'c1'",
                 {Outcome::check, Outcome::invalid_text}});
    // An array is valid JSON of the wrong kind, so the validity check alone lets it pass on
    // SQLite.
    c.push_back({"persona_must_be_an_object", "UPDATE agent_profile_versions SET persona = '[]' WHERE id = X'c1'",
                 kPostgresCheck});
    c.push_back({"version_source_must_be_an_object",
                 "UPDATE agent_profile_versions SET source = '\"git\"' WHERE id = X'c1'", kPostgresCheck});
    // The endpoints must go first, because they would block the delete. Profile and version name
    // each other, and this shows that the circle does not stop the cascade.
    c.push_back({"profile_with_active_version_deleted_by_cascade",
                 "DELETE FROM agent_endpoints; DELETE FROM agent_profiles WHERE id = X'b1'", kOk,
                 "SELECT count(*) FROM agent_profile_versions WHERE profile_id = X'b1'", "0"});
    // The fixture has no capabilities, so the query needs no WHERE and returns the new row's three
    // defaults joined together.
    c.push_back({"capability_kind_embedding_accepted",
                 "INSERT INTO agent_profile_capabilities (id, profile_version_id, kind, "
                 "provider_type, provider_key) VALUES (X'cc', X'c1', 'embedding', 't', 'k')",
                 kOk,
                 "SELECT CAST(config AS TEXT) || CAST(input_schema AS TEXT) || "
                 "CAST(output_schema AS TEXT) FROM agent_profile_capabilities",
                 "{}{}{}"});
    c.push_back({"capability_kind_outside_list_refused",
                 "INSERT INTO agent_profile_capabilities (id, profile_version_id, kind, "
                 "provider_type, provider_key) VALUES (X'cc', X'c1', 'video', 't', 'k')",
                 kCheck});
    c.push_back({"capability_config_must_be_an_object",
                 "INSERT INTO agent_profile_capabilities (id, profile_version_id, kind, "
                 "provider_type, provider_key, config) VALUES (X'cc', X'c1', 'chat', 't', 'k', "
                 "'[]')",
                 kPostgresCheck});
    // Unlike a capability's config, this column may hold an array in both dialects.
    c.push_back({"binding_config_is_any_json", "UPDATE agent_bindings SET config = '[1, 2]'", kOk});
    // API keys and scopes.
    c.push_back({"scope_with_profile_of_same_app_accepted",
                 "INSERT INTO api_key_profile_scopes (api_key_id, project_id, profile_id) "
                 "VALUES (X'f1', X'a1', X'b1')",
                 kOk});
    // Key and profile both exist but in different Apps. The row has a single project id, and it
    // has to match both of them.
    c.push_back({"scope_with_profile_of_another_app_refused",
                 "INSERT INTO api_key_profile_scopes (api_key_id, project_id, profile_id) "
                 "VALUES (X'f1', X'a1', X'b2')",
                 kForeignKey});
    // The new key is App a2's, and the digest 0f01 is already that of a1's key, so the digest must
    // be unique without regard to the App.
    c.push_back({"key_digest_unique_across_apps", t.keep(api_key("all", kPermissions, "0f01")), kUnique});
    c.push_back({"scope_mode_outside_list_refused", t.keep(api_key("some", kPermissions, "0f03")), kCheck});
    // The quotes here belong to SQL, which leaves the bare word none, and that is not JSON.
    c.push_back({"permissions_must_be_valid_json",
                 t.keep(api_key("all", "'none'", "0f03")),
                 {Outcome::check, Outcome::invalid_text}});
    c.push_back({"permissions_with_every_member_accepted", t.keep(api_key("all", kPermissions, "0f03")), kOk});
    // PostgreSQL supplies the permissions and checks their exact shape; SQLite has no default.
    c.push_back({"permissions_default_when_left_out",
                 t.keep(api_key("all", nullptr, "0f03")),
                 {Outcome::not_null, Outcome::ok},
                 "SELECT CAST(permissions AS TEXT) FROM api_keys WHERE id = X'f3'",
                 R"({"agents": "none", "speech": "none", "project": "none", "runtime": "none", )"
                 R"("realtime": "none", "embeddings": "access", "transcriptions": "none", )"
                 R"("chatCompletions": "access"})"});
    // Replaces the last member with itself plus a new one, so the object has the eight required
    // members and one too many. It ends without a comma because project stands before the closing
    // brace.
    c.push_back({"permissions_with_a_ninth_member_refused",
                 t.keep(api_key("all", t.keep(permissions_without("project", R"("project": "write", "game": "none")")),
                                "0f03")),
                 kPostgresCheck});
    c.push_back({"permissions_without_runtime_refused",
                 t.keep(api_key("all", t.keep(permissions_without("runtime")), "0f03")), kPostgresCheck});
    // Still has eight members, so counting them is not enough to refuse it; the names must be
    // checked too.
    c.push_back({"permissions_misspelled_member_refused",
                 t.keep(api_key("all", t.keep(permissions_without("runtime", R"("Runtime": "none", )")), "0f03")),
                 kPostgresCheck});
    // The word "access" is valid for chatCompletions and embeddings, so the allowed words must be
    // checked for each member separately.
    c.push_back({"permissions_agents_access_refused",
                 t.keep(api_key("all", t.keep(permissions_without("agents", R"("agents": "access", )")), "0f03")),
                 kPostgresCheck});
    // SQL counts a check as passed when its result is null, so a member that is present but null
    // needs a case of its own.
    c.push_back({"permissions_member_null_refused",
                 t.keep(api_key("all", t.keep(permissions_without("speech", R"("speech": null, )")), "0f03")),
                 kPostgresCheck});
    // The allowed word sits inside an array, so a check that only looked for the word would not
    // notice the wrong type.
    c.push_back({"permissions_member_not_a_string_refused",
                 t.keep(api_key("all", t.keep(permissions_without("speech", R"("speech": ["none"], )")), "0f03")),
                 kPostgresCheck});
    c.push_back({"permissions_not_an_object_refused", t.keep(api_key("all", "'[]'", "0f03")), kPostgresCheck});
    // Provider connections.
    c.push_back({"provider_source_kind_outside_list_refused",
                 "INSERT INTO provider_connections (id, project_id, provider_key, name, "
                 "provider_type, base_url, encrypted_secret_json, source_kind, source_key) VALUES "
                 "(X'aa', X'a1', 'openai', 'n', 'openai', 'u', 's', 'other', 'openai')",
                 kCheck});
    // Both inserts use the same App and provider key. The second changes only the name, so the one
    // row reads "second" and has the defaults of the other columns. An empty list of secret keys
    // shows as [] on SQLite and as {} on PostgreSQL.
    c.push_back({"provider_connection_upsert_keeps_one_row_per_key",
                 "INSERT INTO provider_connections (id, project_id, provider_key, name, "
                 "provider_type, base_url, encrypted_secret_json, source_key) VALUES "
                 "(X'aa', X'a1', 'openai', 'first', 'openai', 'u', 's', 'openai');"
                 "INSERT INTO provider_connections (id, project_id, provider_key, name, "
                 "provider_type, base_url, encrypted_secret_json, source_key) VALUES "
                 "(X'ab', X'a1', 'openai', 'second', 'openai', 'u', 's', 'openai') "
                 "ON CONFLICT (project_id, provider_key) DO UPDATE SET name = excluded.name",
                 kOk,
                 "SELECT name || ' ' || status || ' ' || source_kind || ' ' || "
                 "CAST(secret_keys AS TEXT) FROM "
                 "provider_connections",
                 "second configured registry []", "second configured registry {}"});
    c.push_back({"same_provider_key_in_another_app_is_another_connection",
                 "INSERT INTO provider_connections (id, project_id, provider_key, name, "
                 "provider_type, base_url, encrypted_secret_json, source_key) VALUES "
                 "(X'aa', X'a1', 'openai', 'n', 'openai', 'u', 's', 'openai'), "
                 "(X'ab', X'a2', 'openai', 'n', 'openai', 'u', 's', 'openai')",
                 kOk, "SELECT count(*) FROM provider_connections", "2"});
    c.push_back({"custom_provider_key_unique",
                 "INSERT INTO custom_providers (id, provider_key, name, provider_type, base_url, "
                 "encrypted_secret_json) VALUES (X'ac', 'local', 'n', 't', 'u', 's'), "
                 "(X'ad', 'local', 'n', 't', 'u', 's')",
                 kUnique});
    // App-side tables.
    c.push_back({"projects_without_app_id",
                 "INSERT INTO projects (id, slug, name, gateway_id) VALUES "
                 "(X'a3', 'x', 'x', ''), (X'a4', 'y', 'y', '')",
                 {Outcome::ok, Outcome::not_null}});
    c.push_back({"app_id_unique",
                 "INSERT INTO projects (id, slug, name, gateway_id, app_id) VALUES "
                 "(X'a3', 'x', 'x', '', 'wexo_app_1')",
                 kUnique});
    // The versions 1 and 2 differ, so the repeated content hash is the only clash.
    c.push_back({"release_content_unique_per_app",
                 "INSERT INTO project_runtime_releases (id, project_id, version, content_hash, "
                 "manifest) VALUES (X'01', X'a1', 1, 'sha256:a', '{}'), "
                 "(X'02', X'a1', 2, 'sha256:a', '{}')",
                 kUnique});
    c.push_back({"release_content_shared_by_two_apps_accepted",
                 "INSERT INTO project_runtime_releases (id, project_id, version, content_hash, "
                 "manifest) VALUES (X'01', X'a1', 1, 'sha256:a', '{}'), "
                 "(X'02', X'a2', 1, 'sha256:a', '{}')",
                 kOk});
    // The reverse of the content case: the hashes differ and only the version number repeats.
    c.push_back({"release_version_unique_per_app",
                 "INSERT INTO project_runtime_releases (id, project_id, version, content_hash, "
                 "manifest) VALUES (X'01', X'a1', 1, 'sha256:a', '{}'), "
                 "(X'02', X'a1', 1, 'sha256:b', '{}')",
                 kUnique});
    c.push_back({"claimed_by_without_claimed_at_refused", t.keep(guest("'user'", "NULL")), kCheck});
    // The two claim columns must be both set or both null; the four guest cases go through every
    // combination.
    c.push_back({"claimed_at_without_claimed_by_refused", t.keep(guest("NULL", "'2024-01-01T00:00:00.000Z'")), kCheck});
    c.push_back({"unclaimed_guest_accepted", t.keep(guest("NULL", "NULL")), kOk});
    c.push_back({"claimed_guest_accepted", t.keep(guest("'user'", "'2024-01-01T00:00:00.000Z'")), kOk});
    // The second insert repeats the first one's distribution and machine and is skipped without an
    // error, so one row remains.
    c.push_back({"same_machine_registered_twice_changes_nothing",
                 "INSERT INTO runtime_distribution_gateways (distribution_id, machine_id, "
                 "gateway_id) VALUES (X'71', 'm-1', 'gw-9');"
                 "INSERT INTO runtime_distribution_gateways (distribution_id, machine_id, "
                 "gateway_id) VALUES (X'71', 'm-1', 'gw-9') "
                 "ON CONFLICT (distribution_id, machine_id) DO NOTHING",
                 kOk, "SELECT count(*) FROM runtime_distribution_gateways", "1"});
    // The two rows differ in distribution and machine, so the key on that pair is satisfied. The
    // refusal must come from the gateway id alone.
    c.push_back({"gateway_registered_through_two_distributions_refused",
                 "INSERT INTO runtime_distributions (id, project_id, deployment_id, name, "
                 "public_id, max_gateways) VALUES (X'72', X'a1', X'd1', 'second', 'pub-2', 5);"
                 "INSERT INTO runtime_distribution_gateways (distribution_id, machine_id, "
                 "gateway_id) VALUES (X'71', 'm-1', 'gw-9'), (X'72', 'm-2', 'gw-9')",
                 kUnique});
    c.push_back(
        {"distribution_status_outside_list_refused", "UPDATE runtime_distributions SET status = 'paused'", kCheck});
    c.push_back(
        {"distribution_max_gateways_zero_refused", "UPDATE runtime_distributions SET max_gateways = 0", kCheck});
    // Agent Gateway tables.
    c.push_back({"second_connected_session_refused",
                 "INSERT INTO agent_gateway_sessions (id, gateway_id, session_id, status) "
                 "VALUES (X'52', 'gw-1', X'5201', 'connected')",
                 kUnique});
    // Disconnecting the first session makes room for a new connected one. The extra disconnected
    // row shows that the limit of one per gateway counts connected sessions only.
    c.push_back({"connected_session_after_the_first_disconnected_accepted",
                 "UPDATE agent_gateway_sessions SET status = 'disconnected'; "
                 "INSERT INTO agent_gateway_sessions (id, gateway_id, session_id, status) "
                 "VALUES (X'52', 'gw-1', X'5201', 'connected'), "
                 "(X'53', 'gw-1', X'5301', 'disconnected')",
                 kOk});
    c.push_back({"connected_sessions_of_two_gateways_accepted",
                 "INSERT INTO agent_gateway_sessions (id, gateway_id, session_id, status) "
                 "VALUES (X'52', 'gw-2', X'5201', 'connected')",
                 kOk,
                 "SELECT CAST(agents AS TEXT) || CAST(metadata AS TEXT) FROM "
                 "agent_gateway_sessions WHERE id = X'52'",
                 "[]{}"});
    // The gateway id is this table's primary key, so SQLite answers with its primary key code and
    // not the one for unique. The digests differ and cannot be the cause.
    c.push_back({"second_credential_of_a_gateway_refused",
                 "INSERT INTO agent_gateway_credentials (gateway_id, credential_prefix, "
                 "credential_hash) VALUES ('gw-1', 'p', X'0b01'), ('gw-1', 'p', X'0b02')",
                 both(Outcome::primary_key)});
    // Deployment d1 is also named by the fixture's distribution and comparison, and neither may
    // stop the delete.
    c.push_back({"enrollment_removed_with_its_deployment",
                 "INSERT INTO agent_gateway_enrollments (id, project_id, owner_user_id, "
                 "token_hash, expires_at, deployment_id) VALUES (X'21', X'a1', 'u', X'2101', "
                 "'2030-01-01T00:00:00.000Z', X'd1'); DELETE FROM runtime_deployments",
                 kOk, "SELECT count(*) FROM agent_gateway_enrollments", "0"});
    c.push_back({"revoked_authorization_without_revoked_at_refused",
                 "UPDATE agent_gateway_authorizations SET status = 'revoked'", kCheck});
    // The counterpart of the case before it: status and revoked_at have to change together, so
    // setting either one alone is refused.
    c.push_back({"active_authorization_with_revoked_at_refused",
                 "UPDATE agent_gateway_authorizations SET revoked_at = '2024-01-01T00:00:00.000Z'", kCheck});
    c.push_back({"previous_token_without_expiry_refused",
                 "UPDATE agent_gateway_authorizations SET previous_token_hash = X'0a00'", kCheck});
    // The old token's digest and its expiry are set in one statement, because the digest alone is
    // refused. The query reads the status and generation that the fixture left at their defaults.
    c.push_back({"previous_token_with_expiry_accepted",
                 "UPDATE agent_gateway_authorizations SET previous_token_hash = X'0a00', "
                 "previous_token_expires_at = '2030-01-01T00:00:00.000Z'",
                 kOk, "SELECT status || ' ' || token_generation FROM agent_gateway_authorizations", "active 1"});
    c.push_back({"second_pending_pairing_request_refused",
                 "INSERT INTO agent_gateway_pairing_requests (id, machine_id, expires_at) "
                 "VALUES (X'62', 'm-1', '2030-01-01T00:00:00.000Z')",
                 kUnique});
    // The status and resolved_at must be set in the same UPDATE to satisfy the rule on resolved
    // requests. After that m-1 has no pending request and may get a new one.
    c.push_back({"pairing_request_after_the_first_resolved_accepted",
                 "UPDATE agent_gateway_pairing_requests SET status = 'rejected', "
                 "resolved_at = '2024-01-01T00:00:00.000Z';"
                 "INSERT INTO agent_gateway_pairing_requests (id, machine_id, expires_at) "
                 "VALUES (X'62', 'm-1', '2030-01-01T00:00:00.000Z')",
                 kOk});
    c.push_back({"resolved_pairing_request_without_resolved_at_refused",
                 "UPDATE agent_gateway_pairing_requests SET status = 'approved'", kCheck});
    c.push_back({"pending_pairing_request_with_resolved_at_refused",
                 "UPDATE agent_gateway_pairing_requests SET resolved_at = "
                 "'2024-01-01T00:00:00.000Z'",
                 kCheck});
    c.push_back({"two_machines_with_one_public_key_refused",
                 "INSERT INTO agent_gateway_machines (machine_id, public_key) VALUES ('m-2', 'pk-1')", kUnique});
    // The fixture has one row in each of the two tables. Counts are never negative, so a sum of 0
    // means both are empty.
    c.push_back({"deleting_a_machine_removes_its_authorization_and_requests", "DELETE FROM agent_gateway_machines", kOk,
                 "SELECT (SELECT count(*) FROM agent_gateway_authorizations) + "
                 "(SELECT count(*) FROM agent_gateway_pairing_requests)",
                 "0"});
    // Traces.
    c.push_back({"trace_without_endpoint_and_app_refused",
                 "INSERT INTO endpoint_traces (id, request_id, status, request) "
                 "VALUES (X'82', X'8201', 'ok', '{}')",
                 kCheck});
    // Endpoint e9 and the App are both given, and the operation is left out so that its default
    // can be read.
    c.push_back({"trace_with_endpoint_and_app_accepted",
                 "INSERT INTO endpoint_traces (id, request_id, endpoint_id, project_id, status, "
                 "request) VALUES (X'82', X'8201', X'e9', X'a1', 'ok', '{}')",
                 kOk, "SELECT operation FROM endpoint_traces WHERE id = X'82'", "chat.completions"});
    c.push_back({"trace_request_id_unique",
                 "INSERT INTO endpoint_traces (id, request_id, project_id, status, request) "
                 "VALUES (X'82', X'8101', X'a1', 'ok', '{}')",
                 kUnique});
    // The request id is the fixture trace's, so the insert is skipped and the count stays at 1.
    // The unused id X'82' makes the request id the only conflict.
    c.push_back({"trace_batch_skips_an_existing_request_id",
                 "INSERT INTO endpoint_traces (id, request_id, project_id, status, request) "
                 "VALUES (X'82', X'8101', X'a1', 'ok', '{}') ON CONFLICT (request_id) DO NOTHING",
                 kOk, "SELECT count(*) FROM endpoint_traces", "1"});
    c.push_back({"span_observation_type_outside_list_refused",
                 "INSERT INTO trace_spans (id, trace_id, name, kind, status, observation_type) "
                 "VALUES (X'83', X'81', 's', 'k', 'ok', 'metric')",
                 kCheck});
    c.push_back({"span_observation_type_defaults_to_span",
                 "INSERT INTO trace_spans (id, trace_id, name, kind, status) "
                 "VALUES (X'83', X'81', 's', 'k', 'ok')",
                 kOk, "SELECT observation_type || CAST(attributes AS TEXT) FROM trace_spans", "span{}"});
    c.push_back({"span_attributes_must_be_an_object",
                 "INSERT INTO trace_spans (id, trace_id, name, kind, status, attributes) "
                 "VALUES (X'83', X'81', 's', 'k', 'ok', '[]')",
                 kPostgresCheck});
    // The score has a new id but the same trace, name and source, so it updates the first row and
    // leaves the value 2.
    c.push_back({"score_upsert_replaces_the_same_source_and_name",
                 "INSERT INTO trace_scores (id, trace_id, name, data_type, value, source) "
                 "VALUES (X'84', X'81', 'q', 'numeric', '1', 'user');"
                 "INSERT INTO trace_scores (id, trace_id, name, data_type, value, source) "
                 "VALUES (X'85', X'81', 'q', 'numeric', '2', 'user') "
                 "ON CONFLICT (trace_id, name, source) DO UPDATE SET value = excluded.value",
                 kOk, "SELECT CAST(value AS TEXT) FROM trace_scores", "2"});
    // Trace and name are the same, and only the source differs. Values are stored as JSON, so the
    // word good needs its own double quotes inside the SQL text.
    c.push_back({"score_of_another_source_adds_a_row",
                 "INSERT INTO trace_scores (id, trace_id, name, data_type, value, source) "
                 "VALUES (X'84', X'81', 'q', 'boolean', 'true', 'user'), "
                 "(X'85', X'81', 'q', 'categorical', '\"good\"', 'judge')",
                 kOk, "SELECT count(*) FROM trace_scores", "2"});
    // The trace refers to the session by its session_id X'5101' and not by the row's id X'51'.
    // Deleting the session must keep the trace and only empty that column.
    c.push_back({"deleting_a_session_clears_the_trace_reference",
                 "UPDATE endpoint_traces SET gateway_session_id = X'5101'; "
                 "DELETE FROM agent_gateway_sessions",
                 kOk, "SELECT count(*) FROM endpoint_traces WHERE gateway_session_id IS NULL", "1"});
    // Only the version reference may be cleared. The profile still exists, so profile_id has to
    // keep its value.
    c.push_back({"deleting_a_profile_version_clears_the_trace_reference",
                 "UPDATE endpoint_traces SET profile_id = X'b2', profile_version_id = X'c2'; "
                 "DELETE FROM agent_profile_versions WHERE id = X'c2'",
                 kOk,
                 "SELECT count(*) FROM endpoint_traces WHERE profile_id = X'b2' AND "
                 "profile_version_id IS NULL",
                 "1"});
    // Comparisons.
    c.push_back({"passed_run_with_three_samples_accepted", t.keep(run("passed", "0", "10, 5, 20, 3", "NULL")), kOk});
    // The same figures as the accepted run with one sample fewer, so the number of samples is the
    // only cause.
    c.push_back({"passed_run_with_two_samples_refused", t.keep(run("passed", "0", "10, 5, 20, 2", "NULL")), kCheck});
    c.push_back(
        {"passed_run_without_samples_refused", t.keep(run("passed", "0", "NULL, NULL, NULL, NULL", "NULL")), kCheck});
    c.push_back({"passed_run_with_an_error_refused", t.keep(run("passed", "0", "10, 5, 20, 3", "'boom'")), kCheck});
    // Here the median is 5 and the minimum 10. The run is marked failed and has an error, so only
    // the order of the figures is wrong.
    c.push_back({"min_above_median_refused", t.keep(run("failed", "0", "5, 10, 20, 3", "'e'")), kCheck});
    // The minimum alone is missing: the four figures must be all set or all null.
    c.push_back({"partly_set_group_refused", t.keep(run("failed", "0", "10, NULL, 20, 3", "'e'")), kCheck});
    c.push_back(
        {"failed_run_without_error_refused", t.keep(run("failed", "NULL", "NULL, NULL, NULL, NULL", "NULL")), kCheck});
    c.push_back(
        {"failed_run_with_error_accepted", t.keep(run("failed", "NULL", "NULL, NULL, NULL, NULL", "'e'")), kOk});
    // One millisecond before the fixture's start time, the closest earlier value that can be
    // written here.
    c.push_back({"comparison_completed_before_start_refused",
                 "UPDATE comparisons SET completed_at = '2023-12-31T23:59:59.999Z'", kCheck});
    c.push_back({"comparison_negative_count_refused", "UPDATE comparisons SET tested_models = -1", kCheck});
    // Runtime extensions, channels and realtime sessions.
    c.push_back({"extension_id_of_two_characters_refused",
                 "INSERT INTO project_runtime_extensions (project_id, extension_id) "
                 "VALUES (X'a1', 'ab')",
                 kCheck});
    // Three characters are long enough, so this tests the signs alone. Only PostgreSQL limits
    // them; SQLite stores the space.
    c.push_back({"extension_id_with_a_space",
                 "INSERT INTO project_runtime_extensions (project_id, extension_id) "
                 "VALUES (X'a1', 'a b')",
                 kPostgresCheck});
    // Uses capitals, small letters, digits, dot, underscore, colon and hyphen in one id, and reads
    // the metadata default along the way.
    c.push_back({"extension_id_with_every_allowed_sign_accepted",
                 "INSERT INTO project_runtime_extensions (project_id, extension_id) "
                 "VALUES (X'a1', 'Vendor.ext_1:v-2')",
                 kOk, "SELECT CAST(metadata AS TEXT) FROM project_runtime_extensions", "{}"});
    c.push_back({"extension_id_of_129_characters_refused",
                 t.keep(fmt::format("INSERT INTO project_runtime_extensions (project_id, "
                                    "extension_id) VALUES (X'a1', '{}')",
                                    std::string(129, 'x'))),
                 kCheck});
    c.push_back({"empty_release_ref_refused",
                 "INSERT INTO project_runtime_extensions (project_id, extension_id, "
                 "active_release_ref) VALUES (X'a1', 'ext', '')",
                 kCheck});
    // C++ turns \n into a real line break inside the SQL text, and this is the control character
    // under test.
    c.push_back({"release_ref_with_a_control_character",
                 "INSERT INTO project_runtime_extensions (project_id, extension_id, "
                 "active_release_ref) VALUES (X'a1', 'ext', 'v1\nrm')",
                 kPostgresCheck});
    c.push_back({"extension_metadata_must_be_an_object",
                 "INSERT INTO project_runtime_extensions (project_id, extension_id, metadata) "
                 "VALUES (X'a1', 'ext', '[]')",
                 kPostgresCheck});
    c.push_back({"channel_name_of_129_characters_refused",
                 t.keep(fmt::format("UPDATE project_runtime_channels SET name = '{}'", std::string(129, 'n'))),
                 kCheck});
    // With the case before it this sets the limit: 128 characters are the longest name accepted.
    c.push_back({"channel_name_of_128_characters_accepted",
                 t.keep(fmt::format("UPDATE project_runtime_channels SET name = '{}'", std::string(128, 'n'))), kOk});
    // One character shorter than the fixture's launch_1, which is accepted with 8.
    c.push_back({"launch_key_prefix_of_7_characters_refused",
                 "UPDATE project_runtime_channels SET launch_key_prefix = 'launch1'", kCheck});
    // Id, key prefix and key digest are all new, so the refusal can only come from the public id.
    c.push_back({"channel_public_id_unique",
                 "INSERT INTO project_runtime_channels (id, project_id, name, public_id, "
                 "launch_key_prefix, launch_key_hash) VALUES (X'32', X'a1', 'app', X'3101', "
                 "'launch_2', X'3202')",
                 kUnique});
    c.push_back({"launch_session_removed_with_its_channel",
                 "INSERT INTO runtime_launch_sessions (id, project_id, channel_id, token_hash, "
                 "expires_at) VALUES (X'33', X'a1', X'31', X'3301', '2030-01-01T00:00:00.000Z');"
                 "DELETE FROM project_runtime_channels",
                 kOk, "SELECT count(*) FROM runtime_launch_sessions", "0"});
    // Profile b2 belongs to a2 while the session names a1, so the App and the profile are checked
    // as a pair.
    c.push_back({"realtime_session_for_profile_of_another_app_refused",
                 "INSERT INTO realtime_sessions (id, project_id, profile_id, token_hash, "
                 "expires_at) VALUES (X'41', X'a1', X'b2', X'4101', '2030-01-01T00:00:00.000Z')",
                 kForeignKey});
    c.push_back({"realtime_session_removed_with_its_key",
                 "INSERT INTO realtime_sessions (id, project_id, profile_id, api_key_id, "
                 "token_hash, expires_at) VALUES (X'41', X'a1', X'b1', X'f1', X'4101', "
                 "'2030-01-01T00:00:00.000Z'); DELETE FROM api_keys WHERE id = X'f1'",
                 kOk, "SELECT count(*) FROM realtime_sessions", "0"});
    // Returning t builds it in place or moves it. A moved deque hands over its elements where they
    // are, so the pointers in `cases` remain valid.
    return t;
  }();
  return table.cases;
}

// No rows give an empty text, and the rows "a" and "b" give "a, b". Order matters, so a query with
// several rows would need an ORDER BY.
std::string joined(const std::vector<std::string>& rows) {
  std::string out;
  for (const auto& row : rows) out += (out.empty() ? "" : ", ") + row;
  return out;
}

// SQLite reports a number and PostgreSQL a text. The two overloads bring both to text, so that
// verify can be one template; 0 becomes the empty text for success.
std::string code_text(int code) { return code == 0 ? "" : std::to_string(code); }
std::string code_text(std::string code) { return code; }

// Runs one case on a migrated database that holds the fixture.
template <typename Scratch>
void verify(const Scratch& db, Dialect dialect, const ConstraintCase& c, std::string (*text_of)(const std::string&)) {
  const Outcome outcome = dialect == Dialect::sqlite ? c.expected.sqlite : c.expected.postgres;
  // A case may hold several statements, which are run together and judged by the one code that
  // comes back. `text_of` first puts the ids into the dialect's form.
  const std::string code = code_text(db.run(text_of(c.sql)));
  EXPECT_EQ(code, code_of(dialect, outcome)) << db.last_error();
  // The query runs only where the statement should succeed. A case refused in one dialect, such as
  // the permissions default on SQLite, is checked by its code there and by its value in the other.
  if (c.check && outcome == Outcome::ok) {
    const char* value = dialect == Dialect::postgres && c.postgres_value ? c.postgres_value : c.value;
    EXPECT_EQ(joined(db.column(text_of(c.check))), std::string(value));
  }
}

// Returns the SQL unchanged. It has the same signature as with_postgres_literals, so verify can
// take either one as a function pointer.
std::string as_written(const std::string& sql) { return sql; }

class SchemaConstraint : public ::testing::TestWithParam<std::tuple<Dialect, ConstraintCase>> {};

// Each test creates its own database, migrates it, loads the fixture and then runs one case.
// Nothing carries over between cases, so they can run in any order.
TEST_P(SchemaConstraint, Holds) {
  const auto& [dialect, c] = GetParam();
  if (dialect == Dialect::sqlite) {
    ScratchSqlite db;
    db.migrate_through(47);
    db.exec(fixture());
    verify(db, dialect, c, as_written);
  } else {
    // This macro provides the name `server`, so it has to come before the scratch database that
    // uses it.
    WEXO_REQUIRE_POSTGRES(server);
    ScratchPostgres db(server);
    db.migrate_through(47);
    // The fixture and the case must go through the same rewriting, or their ids would not match.
    // PostgreSQL itself would read X'a1' as a bit string.
    db.exec(with_postgres_literals(fixture()));
    verify(db, dialect, c, with_postgres_literals);
  }
}

// Combines both dialects with all cases, so every case gives two tests. Their names join dialect
// and case, such as Sqlite_weight_0_refused and Postgres_weight_0_refused.
INSTANTIATE_TEST_SUITE_P(Cases, SchemaConstraint,
                         ::testing::Combine(::testing::Values(Dialect::sqlite, Dialect::postgres),
                                            ::testing::ValuesIn(cases())),
                         [](const auto& info) {
                           const auto dialect = std::get<0>(info.param);
                           return std::string(dialect == Dialect::sqlite ? "Sqlite_" : "Postgres_") +
                                  std::get<1>(info.param).name;
                         });

// Short literals are filled with zeros on the left to 32 digits, the length of a UUID. The quoted
// 'X' in the middle is ordinary text and must stay as it is.
TEST(SchemaConstraintLiterals, BlobLiteralsBecomeUuidTextForPostgres) {
  EXPECT_EQ(with_postgres_literals("VALUES (X'a1', 'X', X'0f01')"),
            "VALUES ('000000000000000000000000000000a1', 'X', '00000000000000000000000000000f01')");
}

}  // namespace schema_constraints_test
}  // namespace wexo::server::db
