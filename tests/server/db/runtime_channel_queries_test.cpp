// Launch channels and launch sessions in the database, on both dialects.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/bytes.hpp"
#include "common/time/rfc3339.hpp"
#include "common/time/unix_time.hpp"
#include "server/db/release_rows.hpp"
#include "tests/server/db/database_fixture.hpp"

namespace wexo::server::db {
namespace runtime_channel_queries_test {

using namespace std::chrono_literals;

// Hashes the raw bytes of the text with SHA-256. Tests pass launch keys and tokens through it
// because the database calls take and store only digests.
crypto::Sha256Digest digest_of(std::string_view text) { return crypto::sha256(as_bytes(text)); }

// Cuts the clock to whole milliseconds, so 12.3456 s becomes 12.345 s. SQLite keeps no finer time,
// and an uncut expiry would not compare equal after being read back.
Timestamp now_ms() { return std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now()); }

// The new_ helpers only fill structs, while create and launch write them through db() and record a
// test failure on error. A test can therefore change one field of a filled struct before storing
// it.
class RuntimeChannelQueries : public wexo::testing::DatabaseFixture {
 protected:
  // Each call makes its own launch key and keeps only its prefix and digest, so two channels clash
  // only when a test copies a field across. The 20-character prefix is the 13 characters of
  // "wexo_channel_" plus the first 7 of the id text. The id and public_id are separate values,
  // which lets a lookup test tell them apart.
  NewRuntimeChannel new_channel(const Uuid& project_id, std::string name, std::vector<std::string> origins = {}) {
    const std::string key = "wexo_channel_" + Uuid::new_v4().to_simple_string();
    return NewRuntimeChannel{.id = Uuid::new_v4(),
                             .project_id = project_id,
                             .name = std::move(name),
                             .public_id = Uuid::new_v4(),
                             .launch_key_prefix = key.substr(0, 20),
                             .launch_key_hash = digest_of(key),
                             .allowed_origins = std::move(origins)};
  }
  // Uses EXPECT because ASSERT needs a function returning void. On error the test is marked failed
  // and goes on with an empty row. The streamed error() is evaluated only when the expectation
  // fails, so it is not read on a stored value.
  RuntimeChannelRow create(const NewRuntimeChannel& channel) {
    auto stored = run(db().create_runtime_channel(channel));
    EXPECT_TRUE(stored.has_value()) << stored.error().debug();
    return stored ? std::move(stored).value() : RuntimeChannelRow{};
  }
  // Keeps the order in which the query returned the rows, so callers can compare sequences. An
  // error also yields an empty list, but it has then already failed the test.
  std::vector<Uuid> listed(const Uuid& project_id) {
    auto channels = run(db().list_runtime_channels(project_id));
    EXPECT_TRUE(channels.has_value()) << channels.error().debug();
    std::vector<Uuid> ids;
    if (channels) {
      for (const auto& channel : *channels) ids.push_back(channel.id);
    }
    return ids;
  }
  // Takes the App and the channel from one stored row, so the two match unless a test overwrites
  // one. The token digest is fresh on each call, and the caller picks the expiry, which may lie in
  // the past.
  NewLaunchSession new_session(const RuntimeChannelRow& channel, Timestamp expires_at) {
    return NewLaunchSession{.id = Uuid::new_v4(),
                            .project_id = channel.project_id,
                            .channel_id = channel.id,
                            .token_hash = digest_of(Uuid::new_v4().to_string()),
                            .expires_at = expires_at};
  }
  // Storing a session also clears those that had already expired, so the order of launch calls
  // decides which rows a test still finds.
  void launch(const NewLaunchSession& session) {
    auto stored = run(db().create_launch_session(session));
    EXPECT_TRUE(stored.has_value()) << stored.error().debug();
  }
  // Counts instead of selecting the row, so a session that is gone gives 0 rather than a missing
  // result.
  std::int64_t sessions_with_id(const Uuid& id) {
    return value<std::int64_t>(sql::Statement::both("SELECT count(*) FROM runtime_launch_sessions WHERE id = $1"), id);
  }
};

TEST_P(RuntimeChannelQueries, ACreatedChannelIsStoredEnabledWithItsOriginsInOrder) {
  const ProjectRecord app = add_project("channels");
  // The first origin is repeated at the end and the list is not in alphabetical order, so sorting
  // or removing duplicates on the way to storage would break the comparison below.
  const NewRuntimeChannel wanted =
      new_channel(app.id, "Web", {"https://b.example", "https://a.example:8443", "https://b.example"});
  const RuntimeChannelRow stored = create(wanted);
  EXPECT_EQ(stored.id, wanted.id);
  EXPECT_EQ(stored.project_id, app.id);
  EXPECT_EQ(stored.name, "Web");
  EXPECT_EQ(stored.public_id, wanted.public_id);
  EXPECT_EQ(stored.launch_key_prefix, wanted.launch_key_prefix);
  EXPECT_EQ(stored.allowed_origins, wanted.allowed_origins);
  EXPECT_TRUE(stored.enabled);
  EXPECT_EQ(stored.created_at, stored.updated_at);
  // The creation time may come from another clock than the test's, so a minute of difference
  // either way is allowed.
  EXPECT_LT(std::chrono::abs(stored.created_at - system_now()), 60s);
  // Reads the digest straight from its column, as the returned row is only compared by its key
  // prefix above.
  EXPECT_EQ(value<crypto::Sha256Digest>(
                sql::Statement::both("SELECT launch_key_hash FROM project_runtime_channels WHERE id = $1"), wanted.id),
            wanted.launch_key_hash);

  // Reuses the name "Web" in the same App, which must be accepted, and leaves the origins out to
  // see that an empty list comes back empty.
  const RuntimeChannelRow bare = create(new_channel(app.id, "Web"));
  EXPECT_TRUE(bare.allowed_origins.empty());
}

TEST_P(RuntimeChannelQueries, ATakenIdOrDigestConflictsAndAnUnknownAppIsAReferenceError) {
  const ProjectRecord app = add_project("conflicts");
  const NewRuntimeChannel first = new_channel(app.id, "one");
  create(first);
  // Each copy has fresh values except the one field taken from the first channel, so a conflict
  // can only come from that field.
  NewRuntimeChannel same_public_id = new_channel(app.id, "two");
  same_public_id.public_id = first.public_id;
  NewRuntimeChannel same_digest = new_channel(app.id, "three");
  same_digest.launch_key_hash = first.launch_key_hash;
  for (const NewRuntimeChannel& taken : {same_public_id, same_digest}) {
    auto refused = run(db().create_runtime_channel(taken));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), ApiError::Kind::Conflict);
    EXPECT_EQ(refused.error().display(), "resource already exists");
  }
  // The random project id has no row. The failure must be reported as invalid input and not as a
  // conflict, although both are refusals by a key.
  auto orphan = run(db().create_runtime_channel(new_channel(Uuid::new_v4(), "orphan")));
  ASSERT_FALSE(orphan.has_value());
  EXPECT_EQ(orphan.error().kind(), ApiError::Kind::Invalid);
  EXPECT_EQ(orphan.error().display(), "referenced resource does not exist");
  // Only the first channel is left, so none of the three refused inserts stored a row.
  EXPECT_EQ(count("project_runtime_channels"), 1);
}

TEST_P(RuntimeChannelQueries, ListsTheAppsOwnChannelsNewestFirstAndDeletesOnlyThose) {
  const ProjectRecord app = add_project("mine");
  const ProjectRecord other = add_project("theirs");
  EXPECT_TRUE(listed(app.id).empty());
  std::vector<Uuid> created;
  // The pause after each insert gives the channels different creation times. With equal times,
  // newest first would not fix an order.
  for (const char* name : {"first", "second", "third"}) {
    created.push_back(create(new_channel(app.id, name)).id);
    std::this_thread::sleep_for(5ms);  // SQLite keeps milliseconds
  }
  const RuntimeChannelRow foreign = create(new_channel(other.id, "foreign"));
  EXPECT_EQ(listed(app.id), (std::vector<Uuid>{created[2], created[1], created[0]}));

  // Naming a real channel through the wrong App is not an error. It deletes 0 rows, and the other
  // App's list must still hold the channel.
  auto removed = run(db().delete_runtime_channel(app.id, foreign.id));
  ASSERT_TRUE(removed.has_value()) << removed.error().debug();
  EXPECT_EQ(*removed, 0);
  EXPECT_EQ(listed(other.id), std::vector<Uuid>{foreign.id});
  // The same delete runs twice: the first removes one row, the second finds nothing and reports 0.
  for (const std::int64_t expected : {1, 0}) {
    auto deleted = run(db().delete_runtime_channel(app.id, created[1]));
    ASSERT_TRUE(deleted.has_value()) << deleted.error().debug();
    EXPECT_EQ(*deleted, expected);
  }
  EXPECT_EQ(listed(app.id), (std::vector<Uuid>{created[2], created[0]}));
}

TEST_P(RuntimeChannelQueries, ALaunchFindsAnEnabledChannelOfTheAppByPublicIdAndDigest) {
  const ProjectRecord app = add_project("launching");
  const ProjectRecord other = add_project("elsewhere");
  const NewRuntimeChannel wanted = new_channel(app.id, "web", {"https://a.example"});
  create(wanted);
  const NewRuntimeChannel foreign = new_channel(other.id, "web");
  create(foreign);

  // The result has two layers: the outer one tells whether the query ran, the inner one whether a
  // channel matched. Both are checked before the row is read.
  auto found = run(db().find_launch_channel(app.id, wanted.public_id, wanted.launch_key_hash));
  ASSERT_TRUE(found.has_value()) << found.error().debug();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->id, wanted.id);
  EXPECT_EQ((*found)->allowed_origins, wanted.allowed_origins);

  struct Miss {
    const char* what;
    Uuid project_id;
    Uuid public_id;
    crypto::Sha256Digest digest;
  };
  // Every entry uses values that exist or are well formed, but the three do not belong together.
  // In the third, public id and digest match each other and only the App is wrong, so the App has
  // to be part of the lookup.
  const std::vector<Miss> misses = {
      {"another key", app.id, wanted.public_id, digest_of("wrong")},
      {"the channel's id as public id", app.id, wanted.id, wanted.launch_key_hash},
      {"another App's channel", app.id, foreign.public_id, foreign.launch_key_hash},
      {"through another App", other.id, wanted.public_id, wanted.launch_key_hash},
  };
  for (const auto& miss : misses) {
    SCOPED_TRACE(miss.what);
    auto none = run(db().find_launch_channel(miss.project_id, miss.public_id, miss.digest));
    ASSERT_TRUE(none.has_value()) << none.error().debug();
    EXPECT_FALSE(none->has_value());
  }
  // The first text is for SQLite and the second for PostgreSQL. Without a WHERE it disables all
  // channels, and the lookup after it repeats the arguments that succeeded earlier, so only the
  // flag can explain the miss.
  exec(sql::Statement{"UPDATE project_runtime_channels SET enabled = 0",
                      "UPDATE project_runtime_channels SET enabled = FALSE"});
  auto disabled = run(db().find_launch_channel(app.id, wanted.public_id, wanted.launch_key_hash));
  ASSERT_TRUE(disabled.has_value()) << disabled.error().debug();
  EXPECT_FALSE(disabled->has_value());
}

TEST_P(RuntimeChannelQueries, ASessionIsStoredAtItsExpiryAndClearsExpiredSessionsOfEveryApp) {
  const ProjectRecord app = add_project("sessions");
  const ProjectRecord other = add_project("stale");
  const RuntimeChannelRow channel = create(new_channel(app.id, "web"));
  const RuntimeChannelRow stale_channel = create(new_channel(other.id, "web"));

  // Rows inserted already expired stay until the next launch.
  const NewLaunchSession expired = new_session(stale_channel, now_ms() - 1s);
  const NewLaunchSession live = new_session(stale_channel, now_ms() + 60s);
  // The live session goes first. In the other order, launching it would already clear the expired
  // one and the next check would count 0.
  launch(live);
  launch(expired);
  EXPECT_EQ(sessions_with_id(expired.id), 1);

  // This launch belongs to a different App than the expired session, so the disappearance of that
  // row shows that clearing is not limited to the launching App.
  const NewLaunchSession fresh = new_session(channel, now_ms() + 900s);
  launch(fresh);
  EXPECT_EQ(sessions_with_id(expired.id), 0);
  EXPECT_EQ(sessions_with_id(live.id), 1);
  EXPECT_EQ(sessions_with_id(fresh.id), 1);
  EXPECT_EQ(
      value<Timestamp>(sql::Statement::both("SELECT expires_at FROM runtime_launch_sessions WHERE id = $1"), fresh.id),
      fresh.expires_at);
  if (dialect() == sql::Dialect::sqlite) {
    // The one stored time form, as strftime('%Y-%m-%dT%H:%M:%fZ', 'now') writes it.
    EXPECT_EQ(value<std::string>(sql::Statement::both("SELECT expires_at FROM runtime_launch_sessions WHERE id = $1"),
                                 fresh.id),
              format_sqlite_time(fresh.expires_at));
  }
  // A session still valid by the database's clock and an expired one, as the runtime routes see them.
  static constexpr sql::Statement unexpired{
      "SELECT count(*) FROM runtime_launch_sessions WHERE expires_at > strftime('%Y-%m-%dT%H:%M:%fZ', 'now')",
      "SELECT count(*) FROM runtime_launch_sessions WHERE expires_at > NOW()"};
  // The live and the fresh session, measured by the database's clock instead of the test's.
  EXPECT_EQ(value<std::int64_t>(unexpired), 2);

  // Deleting the channel deletes its sessions.
  ASSERT_EQ(run(db().delete_runtime_channel(app.id, channel.id)).value_or(-1), 1);
  EXPECT_EQ(sessions_with_id(fresh.id), 0);
  // The other App's session hangs on another channel and must outlive the delete.
  EXPECT_EQ(sessions_with_id(live.id), 1);
}

TEST_P(RuntimeChannelQueries, AFailedLaunchWritesAndDeletesNothing) {
  const ProjectRecord app = add_project("failing");
  const RuntimeChannelRow channel = create(new_channel(app.id, "web"));
  const NewLaunchSession expired = new_session(channel, now_ms() - 1s);
  const NewLaunchSession live = new_session(channel, now_ms() + 900s);
  launch(expired);
  launch(live);  // clears `expired`
  // An expired row as a witness: a launch that succeeds would clear it, as happened to the first
  // one. If a refused launch kept its clean-up, this row would be missing.
  const NewLaunchSession expired_again = new_session(channel, now_ms() - 1s);
  launch(expired_again);

  // Has its own id and shares only the token digest with the live session, so its absence can be
  // checked by id after the refusal.
  NewLaunchSession same_token = new_session(channel, now_ms() + 900s);
  same_token.token_hash = live.token_hash;
  NewLaunchSession unknown_channel = new_session(channel, now_ms() + 900s);
  unknown_channel.channel_id = Uuid::new_v4();
  struct Case {
    const char* what;
    NewLaunchSession session;
    ApiError::Kind kind;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"a token digest already stored", same_token, ApiError::Kind::Conflict, "resource already exists"},
      {"a channel that does not exist", unknown_channel, ApiError::Kind::Invalid, "referenced resource does not exist"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto refused = run(db().create_launch_session(c.session));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), c.kind);
    EXPECT_EQ(refused.error().display(), c.message);
    EXPECT_EQ(sessions_with_id(c.session.id), 0);
    EXPECT_EQ(sessions_with_id(expired_again.id), 1);
  }
  // The live session and the expired witness remain; the first expired one went when the live one
  // was launched.
  EXPECT_EQ(count("runtime_launch_sessions"), 2);
}

// TEST_P bodies run only through an instantiation, so this line is what runs the tests above for
// each dialect.
WEXO_INSTANTIATE_DIALECTS(RuntimeChannelQueries);

}  // namespace runtime_channel_queries_test
}  // namespace wexo::server::db
