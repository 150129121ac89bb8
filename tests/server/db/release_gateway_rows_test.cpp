// Decoding the release, extension, channel, provider, realtime and Agent Gateway rows from result rows
// of both dialects: NULLs in optional and required columns, SQLite's storage forms (booleans as
// integers, times without zone or with an offset, JSON text) and mistyped columns.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <optional>

#include "common/time/rfc3339.hpp"
#include "server/db/database.hpp"
#include "server/db/gateway_rows.hpp"
#include "server/db/query.hpp"
#include "server/db/release_rows.hpp"
#include "tests/support/postgres.hpp"
#include "tests/support/run_async.hpp"
#include "tests/support/temp_dir.hpp"

namespace wexo::server::db {
namespace release_gateway_rows_test {

using wexo::testing::run_on;

// Turns an expected time into a Timestamp. A bad literal fails the test but does not stop it,
// since the ASSERT macros cannot be used in a function that returns a value; the caller then
// compares against a default Timestamp.
Timestamp at(std::string_view text) {
  auto parsed = parse_rfc3339_lenient(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? *parsed : Timestamp{};
}

// Opens one database per test in the dialect given by the parameter. Rows come from SELECTs of
// literals and bound values rather than from tables, so a test can choose the exact stored form of
// each column, including forms that a schema would not let in.
class RowDecoding : public ::testing::TestWithParam<sql::Dialect> {
 protected:
  void SetUp() override {
    std::string url;
    if (GetParam() == sql::Dialect::postgres) {
      // The macro introduces `server`, which the scratch database is then built from, so it has to
      // come first.
      WEXO_REQUIRE_POSTGRES(server);
      scratch_ = std::make_unique<wexo::testing::ScratchPostgresDatabase>(server);
      url = scratch_->url();
    } else {
      // The random id keeps tests that run at the same time out of each other's files.
      folder_ = std::filesystem::temp_directory_path() / ("wexo-rows-" + Uuid::new_v4().to_simple_string());
      std::filesystem::create_directories(folder_);
      url = "sqlite://" + (folder_ / "rows.sqlite").string();
    }
    auto opened = run_on(io_, Database::connect(sql::PoolRuntime{io_.get_executor()}, url, 2));
    ASSERT_TRUE(opened) << opened.error().debug();
    // Reached only once the connection has succeeded. After a failed SetUp db_ stays empty, and
    // TearDown still runs, which is why it tests db_ before closing.
    db_.emplace(std::move(opened).value());
  }
  void TearDown() override {
    if (db_) db_->close();
    // The database goes before the context is drained, so that handlers left over from closing it
    // get to run in the poll below.
    db_.reset();
    // A context that has run out of work counts as stopped, and poll would return at once without
    // this restart.
    io_.restart();
    io_.poll();
    // Set only for SQLite. The folder is removed last, after the database that keeps its file
    // there has been closed and destroyed.
    if (!folder_.empty()) wexo::testing::remove_tree(folder_);
  }

  bool sqlite() const { return GetParam() == sql::Dialect::sqlite; }

  // One row of `T` from a SELECT written for each dialect.
  template <typename T, typename... A>
  Result<T, ApiError> row(std::string_view sqlite_text, std::string_view postgres_text, const A&... args) {
    // The same arguments are bound whichever text is chosen, so both texts must use the same
    // placeholders. A column that cannot be decoded comes back as an error in the Result, which is
    // what the refusal tests look at.
    const sql::Statement statement{sqlite_text, postgres_text};
    return run_on(io_, fetch_one<T>(db_->pool(), statement, args...));
  }

  // Declared first and so destroyed last: the pool in db_ uses its executor. The scratch database
  // likewise outlives db_, which is connected to it.
  boost::asio::io_context io_;
  std::unique_ptr<wexo::testing::ScratchPostgresDatabase> scratch_;
  std::filesystem::path folder_;
  std::optional<Database> db_;
};

TEST_P(RowDecoding, EnrollmentNeedsItsDeployment) {
  const Uuid id = Uuid::new_v4();
  const Uuid project = Uuid::new_v4();
  const Uuid deployment = Uuid::new_v4();
  // Ids are bound as Uuid values instead of being written as text, because SQLite rows are
  // expected to hold them in their bound form. The Postgres text casts its parameters and NULLs,
  // since a bare one carries no column type for the decoder to go by.
  auto fresh = row<GatewayEnrollmentRow>(
      "SELECT $1 AS id, $2 AS project_id, $3 AS deployment_id, 'user-1' AS owner_user_id, NULL AS gateway_id, "
      "NULL AS consumed_at, NULL AS revoked_at, '2030-01-02T03:04:05.000Z' AS expires_at",
      "SELECT $1::uuid AS id, $2::uuid AS project_id, $3::uuid AS deployment_id, 'user-1' AS owner_user_id, "
      "NULL::text AS gateway_id, NULL::timestamptz AS consumed_at, NULL::timestamptz AS revoked_at, "
      "'2030-01-02T03:04:05Z'::timestamptz AS expires_at",
      id, project, deployment);
  ASSERT_TRUE(fresh) << fresh.error().debug();
  EXPECT_EQ(fresh->id, id);
  EXPECT_EQ(fresh->project_id, project);
  EXPECT_EQ(fresh->deployment_id, deployment);
  EXPECT_EQ(fresh->owner_user_id, "user-1");
  // NULL in an optional column becomes an empty optional, not an empty string or a zero time.
  EXPECT_FALSE(fresh->gateway_id);
  EXPECT_FALSE(fresh->consumed_at);
  EXPECT_FALSE(fresh->revoked_at);
  EXPECT_EQ(fresh->expires_at, at("2030-01-02T03:04:05Z"));

  // The same row with a NULL deployment. That column is required, so the whole row is refused.
  // With the NULL written into the text, only two arguments are bound.
  auto orphan = row<GatewayEnrollmentRow>(
      "SELECT $1 AS id, $2 AS project_id, NULL AS deployment_id, 'user-1' AS owner_user_id, NULL AS gateway_id, "
      "NULL AS consumed_at, NULL AS revoked_at, '2030-01-02T03:04:05.000Z' AS expires_at",
      "SELECT $1::uuid AS id, $2::uuid AS project_id, NULL::uuid AS deployment_id, 'user-1' AS owner_user_id, "
      "NULL::text AS gateway_id, NULL::timestamptz AS consumed_at, NULL::timestamptz AS revoked_at, "
      "'2030-01-02T03:04:05Z'::timestamptz AS expires_at",
      id, project);
  ASSERT_FALSE(orphan);
  EXPECT_EQ(orphan.error().kind(), ApiError::Kind::Database);
  // The message meant for the client stays general and does not name the column that failed.
  EXPECT_EQ(orphan.error().body_message(), "Internal server error");
}

TEST_P(RowDecoding, TimesWithoutZoneOrWithAnOffsetReadAsUtc) {
  const Uuid deployment = Uuid::new_v4();
  // One instant in the form each dialect receives, and the same instant in UTC as the expected
  // result.
  struct Case {
    std::string_view sqlite_time;
    std::string_view postgres_time;
    std::string_view utc;
  };
  // An offset is subtracted to reach UTC: 09:08:09+02:00 becomes 07:08:09, and 00:30 at -01:30
  // becomes 02:00. Missing seconds read as zero, and fractions are kept. For SQLite a time without
  // zone is taken as UTC, while the Postgres text spells out +00 because its cast would otherwise
  // apply the session's time zone.
  const Case cases[] = {
      {"2024-05-06 07:08:09", "2024-05-06 07:08:09+00", "2024-05-06T07:08:09Z"},
      {"2024-05-06T09:08:09+02:00", "2024-05-06T09:08:09+02:00", "2024-05-06T07:08:09Z"},
      {"2024-05-06 07:08", "2024-05-06 07:08+00", "2024-05-06T07:08:00Z"},
      {"2024-05-06T07:08:09.250Z", "2024-05-06T07:08:09.250Z", "2024-05-06T07:08:09.250Z"},
      {"2024-05-06T00:30:00-0130", "2024-05-06T00:30:00-01:30", "2024-05-06T02:00:00Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sqlite_time);
    // The time is pasted in as a literal, so SQLite hands the decoder this very text.
    const std::string sqlite_text =
        "SELECT $1 AS deployment_id, 'gw-1' AS gateway_id, 3 AS release_version, "
        "'sha256:x' AS content_hash, '" +
        std::string(c.sqlite_time) + "' AS applied_at";
    // Here the cast parses the time, and the decoder receives a typed value. The bigint cast is
    // needed because a bare 3 is a 32-bit integer in Postgres.
    const std::string postgres_text =
        "SELECT $1::uuid AS deployment_id, 'gw-1' AS gateway_id, 3::bigint AS "
        "release_version, 'sha256:x' AS content_hash, '" +
        std::string(c.postgres_time) + "'::timestamptz AS applied_at";
    auto state = row<DeploymentApplyStateRow>(sqlite_text, postgres_text, deployment);
    ASSERT_TRUE(state) << state.error().debug();
    EXPECT_EQ(state->applied_at, at(c.utc));
    EXPECT_EQ(state->release_version, 3);
    EXPECT_EQ(state->gateway_id, "gw-1");
  }
}

TEST_P(RowDecoding, SqliteRefusesMalformedTimesAndMistypedColumns) {
  // Postgres columns are typed, so these forms cannot reach the decoder there. That is also why
  // the Postgres texts below may be empty or a copy of the SQLite one.
  if (!sqlite()) GTEST_SKIP() << "SQLite storage forms";
  const Uuid deployment = Uuid::new_v4();
  // A date without a time, an offset with a single digit, a zone given by name and a plain word.
  // The lenient reading of the previous test stops short of all four.
  for (std::string_view bad : {"2024-05-06", "2024-05-06 07:08:09+2", "2024-05-06 07:08:09 UTC", "yesterday"}) {
    SCOPED_TRACE(bad);
    const std::string text =
        "SELECT $1 AS deployment_id, 'gw-1' AS gateway_id, 3 AS release_version, "
        "'sha256:x' AS content_hash, '" +
        std::string(bad) + "' AS applied_at";
    auto state = row<DeploymentApplyStateRow>(text, text, deployment);
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error().kind(), ApiError::Kind::Database);
  }
  // The generation is the text '3' where an integer is required. It is refused, not converted,
  // while the number 3 in the same column is accepted in the next test.
  auto text_generation = row<GatewayAuthorizationRow>(
      "SELECT 'gw' AS gateway_id, 'm' AS machine_id, NULL AS owner_user_id, 'active' AS status, 'p' AS "
      "token_prefix, '3' AS token_generation, '2030-01-01T00:00:00.000Z' AS token_expires_at, NULL AS "
      "last_used_at, '2030-01-01T00:00:00.000Z' AS created_at, '2030-01-01T00:00:00.000Z' AS updated_at, NULL AS "
      "revoked_at",
      "");
  ASSERT_FALSE(text_generation);
  EXPECT_EQ(text_generation.error().kind(), ApiError::Kind::Database);
  // Only id is written as text; the other ids are bound values. A well-formed UUID in text form is
  // still the wrong storage type.
  auto text_uuid = row<RealtimeSessionRow>(
      "SELECT 'a0b1c2d3-0000-4000-8000-000000000000' AS id, $1 AS project_id, $1 AS profile_id, NULL AS "
      "api_key_id, '2030-01-01T00:00:00.000Z' AS expires_at, '2030-01-01T00:00:00.000Z' AS created_at",
      "", deployment);
  ASSERT_FALSE(text_uuid);
  // The manifest is not parseable JSON. The row fails as a whole instead of coming back with an
  // empty manifest.
  auto bad_manifest = row<RuntimeReleaseRow>(
      "SELECT $1 AS id, $1 AS project_id, 1 AS version, 'h' AS content_hash, '{nope' AS manifest, NULL AS "
      "created_by, '2030-01-01T00:00:00.000Z' AS created_at",
      "", deployment);
  ASSERT_FALSE(bad_manifest);
  // The origins are valid JSON, but one element is a number. The list is refused rather than
  // returned without that element.
  auto numeric_origin = row<RuntimeChannelRow>(
      "SELECT $1 AS id, $1 AS project_id, 'c' AS name, $1 AS public_id, 'wexo_lk_' AS launch_key_prefix, "
      "'[\"https://a.example\", 5]' AS allowed_origins, 1 AS enabled, '2030-01-01T00:00:00.000Z' AS created_at, "
      "'2030-01-01T00:00:00.000Z' AS updated_at",
      "", deployment);
  ASSERT_FALSE(numeric_origin);
}

TEST_P(RowDecoding, AuthorizationAndSessionWithTheirOptionalColumnsAbsent) {
  // Owner, last use and revocation are NULL together, and no argument is bound because gateway and
  // machine ids are plain text here.
  auto authorization = row<GatewayAuthorizationRow>(
      "SELECT 'gw' AS gateway_id, 'm' AS machine_id, NULL AS owner_user_id, 'active' AS status, 'wexo_gw_ab' AS "
      "token_prefix, 3 AS token_generation, '2030-01-01T00:00:00.000Z' AS token_expires_at, NULL AS last_used_at, "
      "'2029-01-01T00:00:00.000Z' AS created_at, '2029-06-01T00:00:00.000Z' AS updated_at, NULL AS revoked_at",
      "SELECT 'gw' AS gateway_id, 'm' AS machine_id, NULL::text AS owner_user_id, 'active' AS status, "
      "'wexo_gw_ab' AS token_prefix, 3::bigint AS token_generation, '2030-01-01T00:00:00Z'::timestamptz AS "
      "token_expires_at, NULL::timestamptz AS last_used_at, '2029-01-01T00:00:00Z'::timestamptz AS created_at, "
      "'2029-06-01T00:00:00Z'::timestamptz AS updated_at, NULL::timestamptz AS revoked_at");
  ASSERT_TRUE(authorization) << authorization.error().debug();
  EXPECT_EQ(authorization->token_generation, 3);
  EXPECT_FALSE(authorization->owner_user_id);
  EXPECT_FALSE(authorization->last_used_at);
  EXPECT_FALSE(authorization->revoked_at);
  // Creation and update times differ in this row, so reading one column in place of the other
  // would show.
  EXPECT_EQ(authorization->updated_at, at("2029-06-01T00:00:00Z"));

  const Uuid id = Uuid::new_v4();
  // The single argument fills both id and session_id.
  auto session = row<GatewaySessionRow>(
      "SELECT $1 AS id, 'gw' AS gateway_id, $1 AS session_id, 'connected' AS status, '[]' AS agents, '{}' AS "
      "metadata, '2030-01-01T00:00:00.000Z' AS connected_at, '2030-01-01T00:00:01.000Z' AS last_seen_at, NULL AS "
      "disconnected_at",
      "SELECT $1::uuid AS id, 'gw' AS gateway_id, $1::uuid AS session_id, 'connected' AS status, '[]'::jsonb AS "
      "agents, '{}'::jsonb AS metadata, '2030-01-01T00:00:00Z'::timestamptz AS connected_at, "
      "'2030-01-01T00:00:01Z'::timestamptz AS last_seen_at, NULL::timestamptz AS disconnected_at",
      id);
  ASSERT_TRUE(session) << session.error().debug();
  // The type is checked along with the emptiness, so that an empty object in place of the array,
  // or the reverse, does not pass.
  EXPECT_TRUE(session->agents.is_array() && session->agents.empty());
  EXPECT_TRUE(session->metadata.is_object() && session->metadata.empty());
  EXPECT_FALSE(session->disconnected_at);
}

TEST_P(RowDecoding, ExtensionChannelReleaseAndRealtimeRows) {
  const Uuid id = Uuid::new_v4();
  // SQLite has no boolean type and stores 0 or 1, while Postgres returns a real boolean. Both must
  // decode to the same flag.
  for (int enabled : {0, 1}) {
    SCOPED_TRACE(enabled);
    const std::string sqlite_text = "SELECT $1 AS project_id, 'ext' AS extension_id, " + std::to_string(enabled) +
                                    " AS enabled, NULL AS active_release_ref, '{\"b\":1,\"a\":[]}' AS metadata, "
                                    "'2030-01-01T00:00:00.000Z' AS created_at, '2030-01-01T00:00:00.000Z' AS "
                                    "updated_at";
    // Where a test does not compare the times, now() is enough to fill the required columns.
    const std::string postgres_text = std::string("SELECT $1::uuid AS project_id, 'ext' AS extension_id, ") +
                                      (enabled ? "true" : "false") +
                                      " AS enabled, NULL::text AS active_release_ref, '{\"b\":1,\"a\":[]}'::jsonb "
                                      "AS metadata, now() AS created_at, now() AS updated_at";
    auto extension = row<ProjectRuntimeExtensionRow>(sqlite_text, postgres_text, id);
    ASSERT_TRUE(extension) << extension.error().debug();
    EXPECT_EQ(extension->enabled, enabled == 1);
    EXPECT_FALSE(extension->active_release_ref);
    // Both members of the object arrive: "b" and "a".
    EXPECT_EQ(extension->metadata.size(), 2u);
  }

  // The origins are JSON text in SQLite and a text array in Postgres, and both become a list of
  // strings. The empty ARRAY needs its cast, as Postgres cannot infer an element type from
  // nothing.
  auto channel = row<RuntimeChannelRow>(
      "SELECT $1 AS id, $1 AS project_id, 'c' AS name, $1 AS public_id, 'wexo_lk_' AS launch_key_prefix, "
      "'[]' AS allowed_origins, 1 AS enabled, '2030-01-01T00:00:00.000Z' AS created_at, "
      "'2030-01-01T00:00:00.000Z' AS updated_at",
      "SELECT $1::uuid AS id, $1::uuid AS project_id, 'c' AS name, $1::uuid AS public_id, 'wexo_lk_' AS "
      "launch_key_prefix, ARRAY[]::text[] AS allowed_origins, true AS enabled, now() AS created_at, now() AS "
      "updated_at",
      id);
  ASSERT_TRUE(channel) << channel.error().debug();
  EXPECT_TRUE(channel->allowed_origins.empty());
  EXPECT_EQ(channel->public_id, id);

  // An empty object is a valid manifest, in contrast to the malformed one refused above, and a
  // release may have no creator.
  auto release = row<RuntimeReleaseRow>(
      "SELECT $1 AS id, $1 AS project_id, 7 AS version, 'sha256:h' AS content_hash, '{}' AS manifest, NULL AS "
      "created_by, '2030-01-01T00:00:00.000Z' AS created_at",
      "SELECT $1::uuid AS id, $1::uuid AS project_id, 7::bigint AS version, 'sha256:h' AS content_hash, "
      "'{}'::jsonb AS manifest, NULL::text AS created_by, now() AS created_at",
      id);
  ASSERT_TRUE(release) << release.error().debug();
  EXPECT_EQ(release->version, 7);
  EXPECT_TRUE(release->manifest.is_object() && release->manifest.empty());
  EXPECT_FALSE(release->created_by);

  // A session without an API key: api_key_id is the one id that may be NULL, while project and
  // profile are given.
  auto realtime = row<RealtimeSessionRow>(
      "SELECT $1 AS id, $1 AS project_id, $1 AS profile_id, NULL AS api_key_id, '2030-01-01T00:00:00.000Z' AS "
      "expires_at, '2030-01-01T00:00:00.000Z' AS created_at",
      "SELECT $1::uuid AS id, $1::uuid AS project_id, $1::uuid AS profile_id, NULL::uuid AS api_key_id, now() AS "
      "expires_at, now() AS created_at",
      id);
  ASSERT_TRUE(realtime) << realtime.error().debug();
  EXPECT_FALSE(realtime->api_key_id);

  // The row type that also carries the sealed secret. Its key names take the same two forms as the
  // channel's origins, this time with one element, so the element itself is checked and not only
  // the length.
  auto provider = row<ProviderConnectionSecretRow>(
      "SELECT $1 AS id, $1 AS project_id, 'openai' AS provider_key, 'registry' AS source_kind, 'openai' AS "
      "source_key, 'OpenAI' AS name, 'openai' AS provider_type, 'https://api.example' AS base_url, '{}' AS config, "
      "'cipher' AS encrypted_secret_json, '[\"apiKey\"]' AS secret_keys, NULL AS display_secret, 'ok' AS status, "
      "NULL AS last_checked_at, '2030-01-01T00:00:00.000Z' AS created_at, '2030-01-01T00:00:00.000Z' AS updated_at",
      "SELECT $1::uuid AS id, $1::uuid AS project_id, 'openai' AS provider_key, 'registry' AS source_kind, "
      "'openai' AS source_key, 'OpenAI' AS name, 'openai' AS provider_type, 'https://api.example' AS base_url, "
      "'{}'::jsonb AS config, 'cipher' AS encrypted_secret_json, ARRAY['apiKey']::text[] AS secret_keys, "
      "NULL::text AS display_secret, 'ok' AS status, NULL::timestamptz AS last_checked_at, now() AS created_at, "
      "now() AS updated_at",
      id);
  ASSERT_TRUE(provider) << provider.error().debug();
  EXPECT_EQ(provider->encrypted_secret_json, "cipher");
  EXPECT_EQ(provider->secret_keys, std::vector<std::string>{"apiKey"});
  EXPECT_FALSE(provider->display_secret);
  EXPECT_FALSE(provider->last_checked_at);
}

// The generator puts the dialect's name at the end of each test name in place of an index, as in
// "EnrollmentNeedsItsDeployment/Sqlite". GoogleTest accepts only letters, digits and underscores
// there.
INSTANTIATE_TEST_SUITE_P(Dialects, RowDecoding, ::testing::Values(sql::Dialect::sqlite, sql::Dialect::postgres),
                         [](const auto& info) {
                           return std::string(info.param == sql::Dialect::sqlite ? "Sqlite" : "Postgres");
                         });

}  // namespace release_gateway_rows_test
}  // namespace wexo::server::db
