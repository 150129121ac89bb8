/*
 * Exercises the SQLite-backed runtime store on a real file in a temporary folder. Tests act
 * through the store's own methods and then look at the tables with raw SQL on the same connection,
 * or plant rows with that SQL which the methods would not write themselves. They cover file
 * creation and permissions, immutable releases, the trace outbox with its quarantine, checked host
 * state, and several stores open on one file. A refused operation is expected to leave the stored
 * rows as they were.
 */
#include "runtime/store/sqlite_runtime_store.hpp"

#include "common/json/reader.hpp"
#include "tests/support/runtime_manifests.hpp"
#include "tests/support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace wexo::runtime {
namespace sqlite_runtime_store_test {

namespace fs = std::filesystem;
using wexo::testing::make_release;
using wexo::testing::small_manifest;

std::string store_message(const RuntimeError& error) { return error.message(); }

class LocalStore : public ::testing::Test {
 protected:
  // The two folders above the file do not exist yet, so opening has to create them. The ASSERT
  // ends a test whose store did not open before its body can use the null pointer.
  void SetUp() override {
    auto opened = SqliteRuntimeStore::open(path);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    store = std::move(opened).value();
  }

  // Runs one statement on the store's connection and returns its rows.
  sql::ResultSet query(std::string_view text, sql::Params params = {}) {
    // There are two results, one inside the other: the outer tells whether the connection could be
    // used at all, the inner whether SQLite accepted the statement.
    auto rows = store->with_connection([&](sql::SqliteConnection& c) { return c.query(text, params); });
    EXPECT_TRUE(rows.has_value());
    EXPECT_TRUE(rows->has_value()) << rows->error().message;
    return std::move(*rows).value();
  }
  // The table name is pasted into the text because SQL cannot bind an identifier as a parameter.
  // Callers pass fixed names only.
  std::int64_t count(std::string_view table) {
    return query(fmt::format("SELECT COUNT(*) FROM {}", table))[0].at<std::int64_t>(0).value();
  }

  // Queues a row in the outbox as the mobile runtime does.
  void enqueue(const std::string& id, std::uint64_t created_at, std::string payload = {}) {
    // An empty payload stands for a readable record with the same id and time. Tests of unreadable
    // rows pass their own text.
    if (payload.empty()) payload = record(id, created_at).to_json();
    query("INSERT INTO runtime_trace_outbox(trace_id, project_id, payload_json, created_at_ms) VALUES ($1, $2, $3, $4)",
          {sql::Param::text(id), sql::Param::text("p1"), sql::Param::text(payload),
           sql::Param::int64(static_cast<std::int64_t>(created_at))});
  }
  // Everything but id and time is fixed, so a record read back can be compared with one built here
  // from the same two values.
  static RuntimeTraceRecord record(const std::string& id, std::uint64_t created_at) {
    return RuntimeTraceRecord{id,           "p1",         "invocation-1", "e", std::nullopt,
                              std::nullopt, std::nullopt, "completed",    5,   created_at};
  }
  // Keeps the order in which the store hands the traces out, since the tests check that order as
  // well as the content.
  std::vector<std::string> pending_ids(std::size_t limit) {
    auto pending = store->pending_traces(limit);
    EXPECT_TRUE(pending.has_value()) << pending.error();
    std::vector<std::string> ids;
    for (const RuntimeTraceRecord& r : *pending) ids.push_back(r.id);
    return ids;
  }

  // Members are destroyed in reverse order, so the store lets go of its file before the folder
  // object goes. The path is also built from dir and has to follow it.
  wexo::testing::TempDir dir;
  fs::path path = dir.path() / "a" / "b" / "runtime.sqlite";
  std::shared_ptr<SqliteRuntimeStore> store;
};

unsigned permissions(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  // Drops the file type bits and keeps the nine permission bits, so the result compares directly
  // with values such as 0600.
  return info.st_mode & 0777;
}

TEST_F(LocalStore, OpenCreatesFoldersSchemaAndWriteAheadLog) {
  std::set<std::string> tables;
  for (const sql::Row row : query("SELECT name FROM sqlite_master WHERE type = 'table'")) {
    tables.insert(row.at<std::string>(0).value());
  }
  // Compares the whole set, so a table that is added or dropped fails the test just as a renamed
  // one does.
  EXPECT_EQ(tables, (std::set<std::string>{"runtime_sessions", "runtime_releases", "runtime_active_releases",
                                           "runtime_provider_bindings", "runtime_trace_outbox", "runtime_host_state",
                                           "runtime_trace_quarantine"}));
  auto index = query(
      "SELECT tbl_name, sql FROM sqlite_master WHERE type = 'index' AND name = "
      "'runtime_trace_outbox_created_idx'");
  ASSERT_EQ(index.size(), 1u);
  EXPECT_EQ(index[0].at<std::string>(0).value(), "runtime_trace_outbox");
  // The column order matters: it matches the order in which pending traces are read, by time and
  // then by id, so the index can serve that query.
  EXPECT_NE(index[0].at<std::string>(1).value().find("(created_at_ms, trace_id)"), std::string::npos);
  EXPECT_EQ(query("PRAGMA journal_mode")[0].at<std::string>(0).value(), "wal");
  // SQLite keeps this setting per connection, not in the file, so it has to be asked on the
  // store's own connection. The foreign key on active releases depends on it.
  EXPECT_EQ(query("PRAGMA foreign_keys")[0].at<std::int64_t>(0).value(), 1);
}

TEST_F(LocalStore, StoreFileAndCompanionsArePrivate) {
  // Something is written first so that the -wal and -shm files exist by the time their permissions
  // are read.
  ASSERT_TRUE(store->put_host_state("ns", "key", Json("token")).has_value());
  EXPECT_EQ(permissions(path), 0600u);
  EXPECT_EQ(permissions(path.parent_path()), 0700u);
  EXPECT_EQ(permissions(fs::path(path.string() + "-wal")), 0600u);
  EXPECT_EQ(permissions(fs::path(path.string() + "-shm")), 0600u);
}

TEST_F(LocalStore, ReopeningKeepsRowsAndNarrowsAWideFile) {
  ASSERT_TRUE(store->put_host_state("ns", "key", Json("kept")).has_value());
  // Lets go of the first store, so the file is opened anew and the value must come from disk.
  store.reset();
  // Widens the file to 0644, readable by group and others. Opening must bring an existing file
  // back to 0600, not only create new ones that way.
  fs::permissions(path, fs::perms(0644));
  auto reopened = SqliteRuntimeStore::open(path);
  ASSERT_TRUE(reopened.has_value()) << reopened.error();
  EXPECT_EQ(permissions(path), 0600u);
  auto value = (*reopened)->get_host_state("ns", "key");
  ASSERT_TRUE(value.has_value());
  ASSERT_TRUE(value->has_value());
  EXPECT_EQ(**value, Json("kept"));
}

TEST_F(LocalStore, OpenFailsWhereNoFileCanBe) {
  auto refused = SqliteRuntimeStore::open(dir.path());  // a folder
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().is<RuntimeError::Store>()) << refused.error();
}

// ---- Releases ----------------------------------------------------------------------------------

TEST_F(LocalStore, InstallingTheSameReleaseTwiceLeavesOneRowWithTheFirstTime) {
  ASSERT_TRUE(store->install_release(make_release(1)).has_value());
  const std::int64_t first = query("SELECT installed_at_ms FROM runtime_releases")[0].at<std::int64_t>(0).value();
  // Puts in a time that no clock would give now. Two installs can fall in the same millisecond, so
  // comparing real times could miss a second install that overwrote the first.
  query("UPDATE runtime_releases SET installed_at_ms = 7");
  ASSERT_TRUE(store->install_release(make_release(1)).has_value());
  EXPECT_EQ(count("runtime_releases"), 1);
  EXPECT_GT(first, 0);
  EXPECT_EQ(query("SELECT installed_at_ms FROM runtime_releases")[0].at<std::int64_t>(0).value(), 7);
  EXPECT_EQ(store->load_release("p1", 1).value(), make_release(1));
}

TEST_F(LocalStore, ReleaseVersionsAreImmutable) {
  RuntimeManifest other = small_manifest();
  // Renaming an endpoint is enough to give the manifest other content, and with it another hash.
  other.endpoints[0].name = "e2";
  ASSERT_TRUE(store->install_release(make_release(1)).has_value());

  struct Case {
    const char* what;
    RuntimeRelease release;
  };
  // Both directions are closed: a version cannot get new content, and content already installed
  // cannot come back under a new version number.
  const Case cases[] = {
      {"version 1 with another manifest", make_release(1, other)},
      {"version 2 with the manifest of version 1", make_release(2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto refused = store->install_release(c.release);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(store_message(refused.error()), "runtime store failed: runtime release versions are immutable");
    // Checked after each refusal, so neither a second row nor a changed first one can slip
    // through.
    EXPECT_EQ(count("runtime_releases"), 1);
    EXPECT_EQ(store->load_release("p1", 1).value(), make_release(1));
  }
}

TEST_F(LocalStore, InvalidReleasesAreRefusedBeforeAnyWrite) {
  RuntimeRelease zero = make_release(1);
  zero.version = 0;
  RuntimeRelease wrong_hash = make_release(1);
  wrong_hash.content_hash = "sha256:" + std::string(64, '0');
  RuntimeRelease huge = make_release(1);
  // 2^63 is one more than the largest signed 64-bit integer, 9223372036854775807, which is the
  // most an SQLite integer column can hold.
  huge.version = std::uint64_t{1} << 63;

  struct Case {
    const char* what;
    RuntimeRelease release;
    std::string message;
  };
  // The first two are refused as invalid definitions; the third is a valid definition whose
  // version does not fit the column, so it comes back as a store error.
  const Case cases[] = {
      {"version 0", zero, "invalid runtime definition: runtime release version must be greater than zero"},
      {"hash", wrong_hash, "invalid runtime definition: runtime release content hash does not match its manifest"},
      {"2^63", huge, "runtime store failed: out of range integral type conversion attempted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto refused = store->install_release(c.release);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(store_message(refused.error()), c.message);
    EXPECT_EQ(count("runtime_releases"), 0);
  }
}

TEST_F(LocalStore, ActiveReleaseNeedsAnInstalledVersion) {
  ASSERT_TRUE(store->install_release(make_release(1)).has_value());
  // The second release needs a manifest of its own, because the same content under version 2 would
  // be refused.
  RuntimeManifest second = small_manifest();
  second.endpoints[0].name = "e2";
  ASSERT_TRUE(store->install_release(make_release(2, second)).has_value());

  // No active release is a successful answer with an empty value, not an error.
  EXPECT_EQ(store->active_release_version("p1").value(), std::nullopt);
  ASSERT_TRUE(store->set_active_release("p1", 1).has_value());
  // Activating again replaces the earlier choice, so a project has a single active version.
  ASSERT_TRUE(store->set_active_release("p1", 2).has_value());
  EXPECT_EQ(store->active_release_version("p1").value(), 2u);

  auto missing = store->set_active_release("p1", 9);
  ASSERT_FALSE(missing.has_value());
  // The store relies on the database for this check, so the message is SQLite's own. The active
  // version read next is still 2.
  EXPECT_EQ(store_message(missing.error()), "runtime store failed: FOREIGN KEY constraint failed");
  EXPECT_EQ(store->active_release_version("p1").value(), 2u);

  // This value fails while being converted to a signed integer, before a foreign key could be
  // checked, hence the different message.
  auto huge = store->set_active_release("p1", std::numeric_limits<std::uint64_t>::max());
  ASSERT_FALSE(huge.has_value());
  EXPECT_EQ(store_message(huge.error()), "runtime store failed: out of range integral type conversion attempted");
}

TEST_F(LocalStore, AStoredReleaseThatDoesNotReadBackFailsTheRead) {
  // Raw SQL gets round the checks of install_release. Version 3 holds valid JSON that is no
  // manifest, and version 4 has a blob where the hash should be text.
  query("INSERT INTO runtime_releases VALUES ('p1', 3, 'sha256:x', '{\"bad\":1}', 0)");
  query("INSERT INTO runtime_releases VALUES ('p1', 4, x'00', '{}', 0)");
  for (std::uint64_t version : {3u, 4u}) {
    SCOPED_TRACE(version);
    auto failed = store->load_release("p1", version);
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().is<RuntimeError::Store>()) << failed.error();
  }
  EXPECT_EQ(count("runtime_releases"), 2);  // the rows stay
}

// ---- Trace outbox ------------------------------------------------------------------------------

TEST_F(LocalStore, PendingTracesComeOldestFirstAndLimited) {
  // Queued in reverse on purpose, so insertion order cannot pass for the right one. "a" and "b"
  // share time 3 and are told apart by id; "c" with time 5 comes last.
  enqueue("c", 5);
  enqueue("b", 3);
  enqueue("a", 3);
  EXPECT_EQ(pending_ids(10), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(pending_ids(2), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(pending_ids(0), std::vector<std::string>{});
  EXPECT_EQ(count("runtime_trace_outbox"), 3);  // handed out, still queued
  auto first = store->pending_traces(1);
  ASSERT_TRUE(first.has_value());
  // Compares the whole record, so each field must survive the trip through JSON.
  EXPECT_EQ(first->at(0), record("a", 3));
}

TEST_F(LocalStore, PendingTracesHandOutAtMostAThousand) {
  // Ids are padded to four digits and the times rise with them, so both orders agree. Of 1005
  // rows, with 5000 asked for, the oldest thousand come out: t0000 to t0999.
  for (int i = 0; i < 1005; ++i) enqueue(fmt::format("t{:04}", i), 1000 + static_cast<std::uint64_t>(i));
  const std::vector<std::string> ids = pending_ids(5000);
  ASSERT_EQ(ids.size(), MAX_PENDING_TRACES);
  EXPECT_EQ(ids.front(), "t0000");
  EXPECT_EQ(ids.back(), "t0999");
}

// An unreadable row no longer blocks the outbox: it moves to the quarantine table, unchanged, and the
// readable rows around it are handed out.
TEST_F(LocalStore, UnreadableOutboxRowsAreQuarantinedNotFatal) {
  enqueue("a", 1);
  enqueue("b", 2, "{\"from\":\"a newer library\"}");
  enqueue("c", 3);
  query("INSERT INTO runtime_trace_outbox VALUES ('d', 'p1', x'00ff', 4)");  // not text
  enqueue("e", 5);

  // The limit counts readable rows. The first three rows are a, b and c; as b cannot be read, the
  // store has to look further, past d, and fill the third place with e.
  EXPECT_EQ(pending_ids(3), (std::vector<std::string>{"a", "c", "e"}));
  // Five rows were queued and two moved away, so a quarantined row is in one table only.
  EXPECT_EQ(count("runtime_trace_outbox"), 3);
  auto kept =
      query("SELECT trace_id, payload_json, created_at_ms, reason FROM runtime_trace_quarantine ORDER BY trace_id");
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].at<std::string>(0).value(), "b");
  EXPECT_EQ(kept[0].at<std::string>(1).value(), "{\"from\":\"a newer library\"}");
  EXPECT_EQ(kept[0].at<std::int64_t>(2).value(), 2);
  // The wording of the reason is left open; it only has to be there.
  EXPECT_FALSE(kept[0].at<std::string>(3).value().empty());
  EXPECT_EQ(kept[1].at<std::string>(0).value(), "d");
  // Read as bytes because the payload was a blob. Turning it into text on the way would have
  // changed 0x00 0xff.
  EXPECT_EQ(kept[1].at<Bytes>(1).value(), (Bytes{0x00, 0xff}));

  EXPECT_EQ(pending_ids(10), (std::vector<std::string>{"a", "c", "e"}));  // nothing more to move
  EXPECT_EQ(count("runtime_trace_quarantine"), 2);
}

TEST_F(LocalStore, AcknowledgedTracesLeaveTheOutbox) {
  enqueue("a", 1);
  enqueue("b", 2);
  enqueue("c", 3);
  const std::vector<std::string> none;
  // An empty list is a success that deletes nothing.
  ASSERT_TRUE(store->acknowledge_traces(none).has_value());
  EXPECT_EQ(count("runtime_trace_outbox"), 3);
  // Unknown and repeated ids are not errors, so an acknowledgement can be sent again. Here b and a
  // go, and c stays.
  const std::vector<std::string> ids{"b", "unknown", "b", "a"};
  ASSERT_TRUE(store->acknowledge_traces(ids).has_value());
  EXPECT_EQ(pending_ids(10), (std::vector<std::string>{"c"}));
}

TEST_F(LocalStore, AcknowledgingIsAllOrNothing) {
  enqueue("a", 1);
  enqueue("b", 2);
  // A trigger that fails the second delete makes the first one roll back too.
  query(
      "CREATE TRIGGER refuse_b BEFORE DELETE ON runtime_trace_outbox WHEN old.trace_id = 'b' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  // The order matters: "a" is deleted before the trigger refuses "b", so there is a delete to
  // undo.
  const std::vector<std::string> ids{"a", "b"};
  auto failed = store->acknowledge_traces(ids);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(store_message(failed.error()), "runtime store failed: refused");
  EXPECT_EQ(count("runtime_trace_outbox"), 2);
  // The failed call must also end its transaction. One left open would take in later writes, which
  // would be lost if it were never committed.
  EXPECT_FALSE(store->with_connection([](sql::SqliteConnection& c) { return c.in_transaction(); }).value());
}

// ---- Host state --------------------------------------------------------------------------------

TEST_F(LocalStore, HostStateNamesAreChecked) {
  struct Case {
    const char* what;
    std::string name_space;
    std::string key;
    const char* error;  // null: accepted
  };
  // The longest accepted name; one more byte makes 513 and is refused.
  const std::string b512(512, 'k');
  // The limit is in bytes, and control characters are refused in both their ASCII and two-byte
  // UTF-8 forms. Literals such as "a\x7f" "b" are split because a hex escape would swallow the "b"
  // as another digit. The NUL case gives its length, 3, as a plain C string would end after "a".
  // When both names are bad, the namespace is the one reported.
  const Case cases[] = {
      {"512 bytes", b512, b512, nullptr},
      {"non-ASCII letters", "名前", "ключ", nullptr},
      {"empty key", "ns", "", "runtime store failed: invalid host state state key"},
      {"513-byte key", "ns", b512 + "k", "runtime store failed: invalid host state state key"},
      {"513-byte namespace", b512 + "n", "key", "runtime store failed: invalid host state namespace"},
      {"empty namespace", "", "key", "runtime store failed: invalid host state namespace"},
      {"tab", "ns", "a\tb", "runtime store failed: invalid host state state key"},
      {"DEL", "ns",
       "a\x7f"
       "b",
       "runtime store failed: invalid host state state key"},
      {"U+0085", "ns",
       "a\xc2\x85"
       "b",
       "runtime store failed: invalid host state state key"},
      {"U+009F", "ns", "a\xc2\x9f", "runtime store failed: invalid host state state key"},
      {"U+00A0 is fine", "ns", "a\xc2\xa0", nullptr},
      {"NUL", "ns", std::string("a\0b", 3), "runtime store failed: invalid host state state key"},
      {"not UTF-8", "ns", "a\xff", "runtime store failed: invalid host state state key"},
      {"namespace before key", "bad\nns", "bad\tkey", "runtime store failed: invalid host state namespace"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto put = store->put_host_state(c.name_space, c.key, Json("v"));
    // Reading applies the same check as writing, so a bad name gives the same error and not just
    // an absent value.
    auto got = store->get_host_state(c.name_space, c.key);
    if (c.error == nullptr) {
      EXPECT_TRUE(put.has_value()) << put.error();
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_TRUE(got->has_value());
    } else {
      ASSERT_FALSE(put.has_value());
      EXPECT_EQ(store_message(put.error()), c.error);
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(store_message(got.error()), c.error);
    }
  }
}

TEST_F(LocalStore, HostStateValuesRoundTripSortedAndReplace) {
  // A key that was never written is a success with an empty value, which callers can tell from a
  // failed read.
  EXPECT_EQ(store->get_host_state("ns", "never").value(), std::nullopt);
  // Keys are out of order at both levels, so the stored text shows that nested objects are sorted
  // too, while the array keeps its order.
  Json value = json::read_json(R"({"b":[1,2.5],"a":{"y":null,"x":true}})").value();
  ASSERT_TRUE(store->put_host_state("ns", "key", value).has_value());
  EXPECT_EQ(query("SELECT value_json FROM runtime_host_state")[0].at<std::string>(0).value(),
            R"({"a":{"x":true,"y":null},"b":[1,2.5]})");
  auto got = store->get_host_state("ns", "key");
  ASSERT_TRUE(got.has_value() && got->has_value());
  EXPECT_TRUE(json::json_equal(**got, value));
  ASSERT_TRUE(store->put_host_state("ns", "key", Json("second")).has_value());
  EXPECT_EQ(store->get_host_state("ns", "key").value(), Json("second"));
  // Writing the same namespace and key again updates the row and does not add one.
  EXPECT_EQ(count("runtime_host_state"), 1);
}

TEST_F(LocalStore, HostStateValuesAreLimitedTo64KiB) {
  const Json fits(std::string(MAX_HOST_STATE_VALUE_BYTES - 2, 'v'));  // quotes included: 65536 bytes
  // One character more than fits: 65535 letters plus two quotes make 65537 bytes, one over the
  // limit.
  const Json too_large(std::string(MAX_HOST_STATE_VALUE_BYTES - 1, 'v'));
  ASSERT_TRUE(store->put_host_state("ns", "key", fits).has_value());
  auto refused = store->put_host_state("ns", "key", too_large);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(store_message(refused.error()), "runtime store failed: host state is too large");
  // The refused value must not have replaced the earlier one.
  EXPECT_EQ(store->get_host_state("ns", "key").value(), fits);
}

TEST_F(LocalStore, UnreadableHostStateFailsTheRead) {
  // Planted with raw SQL, since put_host_state takes a Json value and could not write broken text.
  query("INSERT INTO runtime_host_state VALUES ('ns', 'key', '{not json', 0)");
  auto failed = store->get_host_state("ns", "key");
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().is<RuntimeError::Store>()) << failed.error();
}

TEST_F(LocalStore, AnAbnormalEndMakesTheStoreUnusable) {
  // The exception passes through with_connection to the caller, but the store remembers it: work
  // cut off in the middle may have left the connection in an unknown state, so later calls are
  // refused.
  EXPECT_THROW((void)store->with_connection([](sql::SqliteConnection&) -> int { throw std::runtime_error("boom"); }),
               std::runtime_error);
  auto after = store->get_host_state("ns", "key");
  ASSERT_FALSE(after.has_value());
  EXPECT_EQ(store_message(after.error()), "runtime internal error");

  // Another store on the same file is not affected.
  auto other = SqliteRuntimeStore::open(path);
  // The mark belongs to the store object and not to the file, so opening a new store is the way to
  // go on.
  ASSERT_TRUE(other.has_value());
  EXPECT_TRUE((*other)->get_host_state("ns", "key").has_value());
}

TEST_F(LocalStore, TwoStoresShareTheFile) {
  auto other = SqliteRuntimeStore::open(path);
  ASSERT_TRUE(other.has_value());
  ASSERT_TRUE(store->put_host_state("ns", "key", Json("shared")).has_value());
  // The second store was open before the write, so it must see rows committed later through
  // another connection.
  EXPECT_EQ((*other)->get_host_state("ns", "key").value(), Json("shared"));
}

// Whether another process would find a lock on the file (F_GETLK from a forked child; a process
// never sees its own locks).
bool another_process_sees_a_lock(const fs::path& file) {
  // A child process is needed because POSIX record locks belong to a process, and a child made by
  // fork does not inherit them.
  const pid_t child = ::fork();
  if (child == 0) {
    const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    // Start 0 with length 0 covers the whole file, however long. Asking for a write lock conflicts
    // with read locks as well, so either kind is found.
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = 0;
    probe.l_len = 0;
    // F_GETLK takes no lock. It sets l_type to F_UNLCK when nothing stands in the way and
    // otherwise describes the lock it met. A file that cannot be opened counts as not locked.
    const bool locked = fd >= 0 && ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    ::_exit(locked ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // Exit code 0 means a lock was seen. A child ended by a signal counts as no lock, so it cannot
  // make the test pass.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Opening the store again in the same process must not drop the locks SQLite holds for the
// connections already open: another process would then rebuild the shared index under them.
TEST_F(LocalStore, OpeningTheStoreAgainKeepsTheLocksOfOpenConnections) {
  // The write makes sure that the -shm file exists and that the connection holds its lock there,
  // which the next line confirms before the real check.
  ASSERT_TRUE(store->put_host_state("ns", "key", Json("held")).has_value());
  const fs::path index = path.string() + "-shm";
  ASSERT_TRUE(another_process_sees_a_lock(index));
  {
    // With POSIX locks, closing any descriptor of a file drops all locks the process has on it.
    // The inner scope therefore opens and closes a second store, and the probe comes after both.
    auto again = SqliteRuntimeStore::open(path);
    ASSERT_TRUE(again.has_value()) << again.error();
  }
  EXPECT_TRUE(another_process_sees_a_lock(index));
  // The first store must still work as well, not just keep its lock.
  EXPECT_EQ(store->get_host_state("ns", "key").value(), Json("held"));
}

}  // namespace sqlite_runtime_store_test
}  // namespace wexo::runtime
