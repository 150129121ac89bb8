// The runtime persistence on a database file: sessions, releases, bindings and the trace outbox.
#include "runtime/store/store_persistence.hpp"

#include "common/json/reader.hpp"
#include "tests/support/runtime_manifests.hpp"
#include "tests/support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace wexo::runtime {
namespace store_persistence_test {

using wexo::testing::make_release;
using wexo::testing::small_manifest;

// Each test gets a fresh fixture, so it starts with its own directory and database. The tests act
// through the persistence interface and drop to raw SQL through `query` where they need a row the
// interface would refuse to write, or want to see the stored text itself.
class StorePersistence : public ::testing::Test {
 protected:
  void SetUp() override { reopen(); }

  // Opens the file again, as an app does after a restart.
  void reopen() {
    // The old persistence is let go before the file is opened again, so what the tests read after
    // a reopen comes from the file and not from an object kept in memory.
    persistence.reset();
    auto opened = SqliteRuntimeStore::open(dir.path() / "runtime.sqlite");
    // A fatal assertion needs a function returning void, which is why opening happens here and not
    // in a constructor. On failure `persistence` stays null.
    ASSERT_TRUE(opened.has_value()) << opened.error();
    persistence = SqliteRuntimePersistence::create(std::move(opened).value());
  }

  // Two results are nested: the outer one says whether a connection was obtained, the inner one
  // whether the statement ran. The checks are non-fatal because the function returns a value, and
  // a fatal gtest assertion can't be used there.
  sql::ResultSet query(std::string_view text, sql::Params params = {}) {
    auto rows = persistence->store()->with_connection([&](sql::SqliteConnection& c) { return c.query(text, params); });
    EXPECT_TRUE(rows.has_value());
    EXPECT_TRUE(rows->has_value()) << rows->error().message;
    return std::move(*rows).value();
  }

  // The fields are positional: after the endpoint "e" come agent, provider and capability, all
  // absent, then the status, a duration of 5 and the creation time. Tests vary the id, project and
  // time, which are what the outbox orders and filters by.
  static RuntimeTraceRecord record(std::string id, std::uint64_t created_at, std::string project = "p1") {
    return RuntimeTraceRecord{std::move(id), std::move(project), "invocation-1", "e", std::nullopt,
                              std::nullopt,  std::nullopt,       "completed",    5,   created_at};
  }
  // Queues `count` records ("t0000", ...) created at `created_at` in one transaction, faster than
  // one append each where the append itself is not what a test looks at.
  void fill(int count, std::uint64_t created_at) {
    // The rows go straight into the table and bypass `append_trace`, so no trim runs here. With
    // `count` at 1000 the outbox is exactly full and the next append has to drop something.
    auto filled = persistence->store()->with_connection([&](sql::SqliteConnection& c) {
      EXPECT_TRUE(c.execute_script("BEGIN").has_value());
      for (int i = 0; i < count; ++i) {
        // Four digits with leading zeros make text order equal number order: t0002 sorts before
        // t0010, where t2 would sort after t10. The tests on ties rely on this.
        const RuntimeTraceRecord r = record(fmt::format("t{:04}", i), created_at);
        EXPECT_TRUE(c.query("INSERT INTO runtime_trace_outbox(trace_id, project_id, payload_json, created_at_ms) "
                            "VALUES ($1, $2, $3, $4)",
                            {sql::Param::text(r.id), sql::Param::text(r.project_id), sql::Param::text(r.to_json()),
                             sql::Param::int64(static_cast<std::int64_t>(created_at))})
                        .has_value());
      }
      EXPECT_TRUE(c.execute_script("COMMIT").has_value());
    });
    // This covers just the access to the connection. Failures of single statements are reported by
    // the expectations inside the lambda.
    ASSERT_TRUE(filled.has_value());
  }
  // Reduces the pending records to their ids in the order they are returned. A failed read is
  // reported and gives an empty list, so the caller's comparison still runs.
  std::vector<std::string> pending_ids(std::size_t limit) {
    auto pending = persistence->pending_traces(limit);
    EXPECT_TRUE(pending.has_value()) << pending.error();
    std::vector<std::string> ids;
    if (pending) {
      for (const RuntimeTraceRecord& r : *pending) ids.push_back(r.id);
    }
    return ids;
  }

  // Declared before `persistence` because members are destroyed in reverse order: the persistence
  // goes first, while the directory object still exists.
  wexo::testing::TempDir dir;
  std::shared_ptr<SqliteRuntimePersistence> persistence;
};

// ---- Sessions ------------------------------------------------------------------------------------

TEST_F(StorePersistence, ASessionNeverSavedIsNone) {
  auto loaded = persistence->load_session("p1", "never");
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  // The outer result means the read worked, the inner optional that a row was found. An unknown
  // session is therefore an empty success, not an error.
  EXPECT_FALSE(loaded->has_value());
}

TEST_F(StorePersistence, SessionsSurviveAReopenPerProject) {
  const Json state = json::read_json(R"({"turns":[1,2.5,"x"],"b":{"a":null}})").value();
  ASSERT_TRUE(persistence->save_session("p1", "s1", RuntimeSnapshot{3, state}).has_value());
  ASSERT_TRUE(persistence->save_session("p1", "s1", RuntimeSnapshot{4, state}).has_value()) << "a second save replaces";
  // The same session id under another project must be a separate row. If the id alone were the
  // key, this save would overwrite revision 4 of p1.
  ASSERT_TRUE(persistence->save_session("p2", "s1", RuntimeSnapshot{9, Json("other")}).has_value());
  reopen();
  EXPECT_EQ(persistence->load_session("p1", "s1").value(), (RuntimeSnapshot{4, state}));
  EXPECT_EQ(persistence->load_session("p2", "s1").value(), (RuntimeSnapshot{9, Json("other")}));
  // The state was given with "turns" before "b" but is stored with its keys sorted. The numbers
  // keep their form: 1 stays an integer and 2.5 a fraction.
  EXPECT_EQ(query("SELECT state_json FROM runtime_sessions WHERE project_id = 'p1'")[0].at<std::string>(0).value(),
            R"({"b":{"a":null},"turns":[1,2.5,"x"]})");
}

TEST_F(StorePersistence, RevisionsAboveTheLargestSignedIntegerAreRefused) {
  // Revisions are unsigned in memory, but an SQLite integer is signed with 64 bits. The limit is
  // 9223372036854775807; one more still fits the unsigned type, so the refusal has to come from
  // the conversion.
  constexpr std::uint64_t largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  auto refused = persistence->save_session("p1", "s1", RuntimeSnapshot{largest + 1, Json::object()});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "runtime store failed: out of range integral type conversion attempted");
  // The detailed text is kept apart from the public one, which does not reveal the cause.
  EXPECT_EQ(refused.error().public_message(), "runtime state could not be persisted");
  // The refused save must leave no row behind, not even one with a wrapped negative revision.
  EXPECT_FALSE(persistence->load_session("p1", "s1").value().has_value());

  ASSERT_TRUE(persistence->save_session("p1", "s1", RuntimeSnapshot{largest, Json::object()}).has_value());
  EXPECT_EQ(persistence->load_session("p1", "s1").value()->revision, largest);
}

TEST_F(StorePersistence, UnreadableStoredSessionsFailWithTheStoreError) {
  // Both rows are written by SQL because `save_session` would not produce them: one holds cut-off
  // JSON, the other a revision that has no unsigned value.
  query("INSERT INTO runtime_sessions(project_id, session_id, revision, state_json) VALUES ('p1', 'bad', 1, '{')");
  query("INSERT INTO runtime_sessions(project_id, session_id, revision, state_json) VALUES ('p1', 'neg', -1, '{}')");
  auto bad = persistence->load_session("p1", "bad");
  ASSERT_FALSE(bad.has_value());
  // `rfind(prefix, 0) == 0` tests that the message starts with the prefix. The rest of the
  // parser's message is left open.
  EXPECT_EQ(bad.error().message().rfind("runtime store failed: EOF while parsing", 0), 0u) << bad.error();
  auto negative = persistence->load_session("p1", "neg");
  ASSERT_FALSE(negative.has_value());
  EXPECT_TRUE(negative.error().is<RuntimeError::Store>()) << negative.error();
}

// ---- Releases ------------------------------------------------------------------------------------

RuntimeManifest manifest_with_endpoint(const std::string& name) {
  RuntimeManifest manifest = small_manifest();
  manifest.endpoints[0].name = name;
  return manifest;
}

TEST_F(StorePersistence, ReleasesAreListedHighestVersionFirst) {
  EXPECT_TRUE(persistence->list_releases("p1").value().empty());
  // The order of installation is chosen with care. Sorted as text, descending, the versions would
  // be 2, 10, 1, which is also the order they go in; only a numeric sort gives 10, 2, 1.
  for (std::uint64_t version : {2u, 10u, 1u}) {
    ASSERT_TRUE(persistence->install_release(make_release(version, manifest_with_endpoint(fmt::format("e{}", version))))
                    .has_value());
  }
  const std::vector<RuntimeRelease> listed = persistence->list_releases("p1").value();
  ASSERT_EQ(listed.size(), 3u);
  // The first entry is compared as a whole, which shows that the manifest survives storage and
  // belongs to its version. The others need just their place.
  EXPECT_EQ(listed[0], make_release(10, manifest_with_endpoint("e10")));
  EXPECT_EQ(listed[1].version, 2u);
  EXPECT_EQ(listed[2].version, 1u);
  EXPECT_TRUE(persistence->list_releases("p2").value().empty());
}

TEST_F(StorePersistence, ActiveVersionAndLookupGoThroughTheStore) {
  EXPECT_FALSE(persistence->active_release_version("p1").value().has_value());
  ASSERT_TRUE(persistence->install_release(make_release(1)).has_value());
  // The release is installed before it is made active. Installing and activating are separate
  // calls, and the reopen afterwards shows that both are in the file.
  ASSERT_TRUE(persistence->set_active_release("p1", 1).has_value());
  reopen();
  EXPECT_EQ(persistence->active_release_version("p1").value(), std::optional<std::uint64_t>(1));
  EXPECT_EQ(persistence->load_release("p1", 1).value(), make_release(1));
  EXPECT_FALSE(persistence->load_release("p1", 2).value().has_value());
  // Version 1 exists already and this manifest differs from the stored one, so the install is
  // refused instead of replacing content that version 1 may already stand for.
  auto other = persistence->install_release(make_release(1, manifest_with_endpoint("changed")));
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error().message(), "runtime store failed: runtime release versions are immutable");
}

TEST_F(StorePersistence, AnUnreadableReleaseRowFailsTheListing) {
  // The manifest is valid JSON but lacks required fields, so reading fails at the decoding step
  // and not at the parser. The row makes the listing fail instead of being left out.
  query(
      "INSERT INTO runtime_releases(project_id, version, content_hash, manifest_json, installed_at_ms) "
      "VALUES ('p1', 1, 'sha256:x', '{\"schemaVersion\":1}', 0)");
  auto listed = persistence->list_releases("p1");
  ASSERT_FALSE(listed.has_value());
  EXPECT_EQ(listed.error().message().rfind("runtime store failed: missing field", 0), 0u) << listed.error();
}

// ---- Bindings ------------------------------------------------------------------------------------

TEST_F(StorePersistence, BindingsComeBackByProviderIdAndASecondSaveReplaces) {
  // The ids come back in byte order, where capitals precede small letters: "Mid", "alpha", "zeta".
  // An order that ignores case would put "alpha" first.
  for (const char* id : {"zeta", "alpha", "Mid"}) {
    ASSERT_TRUE(persistence->save_provider_binding("p1", LocalProviderBinding{id, Json(id)}).has_value());
  }
  ASSERT_TRUE(
      persistence->save_provider_binding("p1", LocalProviderBinding{"alpha", Json::object({{"v", 2}})}).has_value());
  // A binding of another project, which must not appear in the list for p1. The count of three
  // below also shows that the second save of "alpha" added no row.
  ASSERT_TRUE(persistence->save_provider_binding("p2", LocalProviderBinding{"other", Json(nullptr)}).has_value());
  reopen();
  const std::vector<LocalProviderBinding> bindings = persistence->provider_bindings("p1").value();
  ASSERT_EQ(bindings.size(), 3u);
  EXPECT_EQ(bindings[0], (LocalProviderBinding{"Mid", Json("Mid")}));
  EXPECT_EQ(bindings[1], (LocalProviderBinding{"alpha", Json::object({{"v", 2}})}));
  EXPECT_EQ(bindings[2], (LocalProviderBinding{"zeta", Json("zeta")}));
  // The stored text has providerId before configuration, so the binding is written in a fixed
  // field order. Sorted keys, as in the session state, would put configuration first.
  EXPECT_EQ(query("SELECT binding_json FROM runtime_provider_bindings WHERE provider_id = 'alpha'")[0]
                .at<std::string>(0)
                .value(),
            R"({"providerId":"alpha","configuration":{"v":2}})");
}

TEST_F(StorePersistence, AnUnreadableBindingRowFailsTheWholeListing) {
  // A readable row beside the unreadable one: the listing must fail as a whole and not return this
  // binding alone, which would hide the broken one.
  ASSERT_TRUE(persistence->save_provider_binding("p1", LocalProviderBinding{"good", Json(nullptr)}).has_value());
  query(
      "INSERT INTO runtime_provider_bindings(project_id, provider_id, binding_json) "
      "VALUES ('p1', 'bad', '{\"providerId\":\"bad\",\"extra\":1}')");
  auto listed = persistence->provider_bindings("p1");
  ASSERT_FALSE(listed.has_value());
  // Column 27 is the closing quote of "extra": the brace and "providerId" end at column 13, the
  // colon is 14, "bad" ends at 19, the comma is 20 and the key takes 21 to 27.
  EXPECT_EQ(
      listed.error().message(),
      "runtime store failed: unknown field `extra`, expected `providerId` or `configuration` at line 1 column 27");
  EXPECT_TRUE(persistence->provider_bindings("p2").value().empty()) << "other projects still list";
}

// ---- Trace outbox --------------------------------------------------------------------------------

TEST_F(StorePersistence, TheOutboxKeepsTheNewestThousandOfTheWholeFile) {
  // Times and ids rise together, from 1001 for t0001 to 2001 for t1001, so the single row to be
  // dropped is t0001. A limit per project would drop nothing, as p1 has 668 records and p2 333.
  for (std::uint64_t i = 1; i <= 1001; ++i) {
    // Every third record belongs to another project: the trim counts them all.
    ASSERT_TRUE(
        persistence->append_trace(record(fmt::format("t{:04}", i), 1000 + i, i % 3 == 0 ? "p2" : "p1")).has_value());
  }
  EXPECT_EQ(query("SELECT COUNT(*) FROM runtime_trace_outbox")[0].at<std::int64_t>(0).value(), 1000);
  const std::vector<std::string> ids = pending_ids(1000);
  ASSERT_EQ(ids.size(), 1000u);
  EXPECT_EQ(ids.front(), "t0002");
  EXPECT_EQ(ids.back(), "t1001");
}

TEST_F(StorePersistence, TheTrimBreaksTiesByTheLargerTraceId) {
  fill(1000, 50);  // t0000 ... t0999
  auto count_of = [&](const char* id) {
    return query("SELECT COUNT(*) FROM runtime_trace_outbox WHERE trace_id = $1", {sql::Param::text(id)})[0]
        .at<std::int64_t>(0)
        .value();
  };
  // All 1001 rows now share the time 50, so the id decides. "a-same-time" sorts before "t0000" and
  // is dropped by the trim of its own append, which still reports success.
  ASSERT_TRUE(persistence->append_trace(record("a-same-time", 50)).has_value());
  EXPECT_EQ(count_of("a-same-time"), 0) << "the smallest id of the oldest time goes, even a new one";
  // "u-same-time" sorts after all the t ids, so it stays and t0000 is dropped in its place.
  ASSERT_TRUE(persistence->append_trace(record("u-same-time", 50)).has_value());
  EXPECT_EQ(count_of("u-same-time"), 1);
  EXPECT_EQ(count_of("t0000"), 0);
  EXPECT_EQ(pending_ids(1).front(), "t0001");
}

TEST_F(StorePersistence, ARepeatedTraceIdLeavesTheStoredPayload) {
  ASSERT_TRUE(persistence->append_trace(record("t1", 10)).has_value());
  // Same id, but another time and status. The append succeeds without writing, so sending a trace
  // twice does no harm and the first payload stays.
  RuntimeTraceRecord changed = record("t1", 20);
  changed.status = "error";
  ASSERT_TRUE(persistence->append_trace(changed).has_value());
  const std::vector<RuntimeTraceRecord> pending = persistence->pending_traces(10).value();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0], record("t1", 10));
}

TEST_F(StorePersistence, PendingTracesLimits) {
  // With one time for all rows, the pending order falls back to the id, which makes the first
  // three predictable. A limit above the number stored returns what there is.
  fill(1000, 7);
  EXPECT_TRUE(pending_ids(0).empty());
  EXPECT_EQ(pending_ids(3), (std::vector<std::string>{"t0000", "t0001", "t0002"}));
  EXPECT_EQ(pending_ids(5000).size(), 1000u);
}

TEST_F(StorePersistence, AcknowledgingEmptyAndUnknownIds) {
  ASSERT_TRUE(persistence->append_trace(record("t1", 1)).has_value());
  ASSERT_TRUE(persistence->append_trace(record("t2", 2)).has_value());
  // An empty list and ids that are not in the outbox both succeed and remove nothing. An
  // acknowledgement can therefore be repeated after its records are gone.
  EXPECT_TRUE(persistence->acknowledge_traces({}).has_value());
  const std::vector<std::string> unknown = {"nope", "t9"};
  EXPECT_TRUE(persistence->acknowledge_traces(unknown).has_value());
  EXPECT_EQ(pending_ids(10), (std::vector<std::string>{"t1", "t2"}));
  // A list mixing known and unknown ids still removes the known one.
  const std::vector<std::string> first = {"t1", "nope"};
  EXPECT_TRUE(persistence->acknowledge_traces(first).has_value());
  EXPECT_EQ(pending_ids(10), (std::vector<std::string>{"t2"}));
}

TEST_F(StorePersistence, ACreationTimeAboveTheLargestSignedIntegerIsRefused) {
  // The largest unsigned value, 18446744073709551615, does not fit the signed column. The record
  // is refused before anything is queued.
  auto refused = persistence->append_trace(record("t1", std::numeric_limits<std::uint64_t>::max()));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "runtime store failed: out of range integral type conversion attempted");
  EXPECT_TRUE(pending_ids(10).empty());
}

TEST_F(StorePersistence, AFailedAppendLeavesTheOutboxAsItWas) {
  fill(1000, 2);
  // A trigger makes the trim fail after the insert ran: the insert is rolled back with it.
  query("CREATE TRIGGER refuse_trim BEFORE DELETE ON runtime_trace_outbox BEGIN SELECT RAISE(ABORT, 'no trim'); END");
  // The time 3 is newer than the 2 of the full outbox, so the trim would pick an old row and not
  // "late". If "late" is missing afterwards, the rollback removed it.
  auto refused = persistence->append_trace(record("late", 3));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "runtime store failed: no trim");
  EXPECT_EQ(query("SELECT COUNT(*) FROM runtime_trace_outbox WHERE trace_id = 'late'")[0].at<std::int64_t>(0).value(),
            0);
  // RAISE(ABORT) undoes just the failing statement and leaves the transaction open, so
  // `append_trace` has to roll back itself. A transaction left open would take in whatever the
  // connection runs next.
  EXPECT_FALSE(
      persistence->store()->with_connection([](sql::SqliteConnection& c) { return c.in_transaction(); }).value());
}

}  // namespace store_persistence_test
}  // namespace wexo::runtime
