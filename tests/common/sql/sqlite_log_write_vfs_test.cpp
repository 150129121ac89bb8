// The log of a connection opened through the log-write VFS: the frames of each commit reach the file
// below in one write, what is read back is what was written, and a commit is in the file when it
// returns.
#include "common/sql/sqlite_log_write_vfs.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "common/sql/sqlite_connection.hpp"
#include "tests/support/sqlite_hook_vfs.hpp"
#include "tests/support/temp_dir.hpp"

namespace wexo::sql::testing {
namespace sqlite_log_write_vfs_test {

constexpr int kPageSize = 4096;
constexpr int kFrameHeaderSize = 24;
constexpr int kLogHeaderSize = 32;

// The sizes of the writes that reach the log files of the VFS "wexo-log-write-sizes".
struct LogWrites {
  std::mutex mutex;
  std::vector<int> sizes;
};
LogWrites& log_writes() {
  static LogWrites writes;
  return writes;
}

// The log-write VFS over one that notes the size of every write it is handed for a log.
const char* counted_vfs() {
  static const wexo::testing::SqliteFileHooks hooks{
      .on_write =
          [](wexo::testing::SqliteFileKind kind, int amount) {
            if (kind != wexo::testing::SqliteFileKind::log) return;
            std::lock_guard lock(log_writes().mutex);
            log_writes().sizes.push_back(amount);
          },
  };
  if (!wexo::testing::register_hook_vfs("wexo-log-write-sizes", &hooks)) return nullptr;
  return register_sqlite_log_write_vfs("wexo-log-writes-counted", "wexo-log-write-sizes");
}

std::int64_t count_rows(const std::string& file) {
  SqliteOptions options;
  options.filename = file;
  options.vfs = "unix";
  auto opened = SqliteConnection::open(options);
  EXPECT_TRUE(opened.has_value()) << opened.error().message;
  if (!opened) return -1;
  auto rows = (*opened)->query("SELECT COUNT(*) FROM t", {});
  EXPECT_TRUE(rows.has_value()) << rows.error().message;
  return rows ? rows->row(0).cell(0).integer : -1;
}

// The sizes of the log writes made since `first` (an index into log_writes().sizes).
std::vector<int> log_writes_since(std::size_t first) {
  std::lock_guard lock(log_writes().mutex);
  return std::vector<int>(log_writes().sizes.begin() + static_cast<std::ptrdiff_t>(first), log_writes().sizes.end());
}
std::size_t log_writes_made() {
  std::lock_guard lock(log_writes().mutex);
  return log_writes().sizes.size();
}

// What a run of log writes held: whole frames each time, the log's own header before the first one
// after the log started over (SQLite may sync it alone first), never more than the unix VFS writes
// in one call.
struct Framed {
  int writes = 0;
  int frames = 0;
};
Framed framed(const std::vector<int>& sizes) {
  constexpr int kFrameSize = kFrameHeaderSize + kPageSize;
  Framed out;
  for (int size : sizes) {
    if (size == kLogHeaderSize) continue;
    const int frames_size = size % kFrameSize == kLogHeaderSize ? size - kLogHeaderSize : size;
    if (frames_size == 0 || frames_size % kFrameSize != 0 || size > 0x1ffff) {
      ADD_FAILURE() << "a write of " << size << " bytes reached the log";
      continue;
    }
    out.frames += frames_size / kFrameSize;
    ++out.writes;
  }
  return out;
}

TEST(SqliteLogWriteVfs, EachCommitReachesTheLogInOneWrite) {
  const char* vfs = counted_vfs();
  ASSERT_NE(vfs, nullptr);
  wexo::testing::TempDir folder;
  SqliteOptions options;
  options.filename = (folder.path() / "w.sqlite").string();
  options.vfs = vfs;
  auto opened = SqliteConnection::open(options);
  ASSERT_TRUE(opened.has_value()) << opened.error().message;
  auto& connection = **opened;
  ASSERT_TRUE(connection.execute_script("CREATE TABLE t (x BLOB)").has_value());
  // An index gives every insert a second page to write.
  ASSERT_TRUE(connection.execute_script("CREATE INDEX t_x ON t (x)").has_value());

  // Small commits: one write each.
  std::size_t first = log_writes_made();
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(connection.query("INSERT INTO t VALUES (randomblob(100))", {}));
  Framed small = framed(log_writes_since(first));
  EXPECT_EQ(small.writes, 20);
  EXPECT_GE(small.frames, 40);

  // A commit of many pages: as few writes as the unix VFS's longest write allows.
  first = log_writes_made();
  {
    auto big = connection.query("INSERT INTO t VALUES (randomblob(200000))", {});
    ASSERT_TRUE(big.has_value()) << big.error().message;
  }
  Framed large = framed(log_writes_since(first));
  EXPECT_GE(large.frames, 200000 / kPageSize);
  EXPECT_LE(large.writes, large.frames / (0x1ffff / (kFrameHeaderSize + kPageSize)) + 1);

  // The log starts over and is written from its header.
  ASSERT_TRUE(connection.query("PRAGMA wal_checkpoint(TRUNCATE)", {}));
  first = log_writes_made();
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(connection.query("INSERT INTO t VALUES (randomblob(100))", {}));
  Framed again = framed(log_writes_since(first));
  EXPECT_EQ(again.writes, 5);
  EXPECT_GE(again.frames, 10);

  EXPECT_EQ(count_rows(options.filename), 26);
}

// A transaction that spills pages to the log before its commit reads them back as written, and
// its frames, spilled or not, are all in the log once it commits: whether what it reads back was
// still held or had gone out already (transactions of a few frames to some hundreds).
TEST(SqliteLogWriteVfs, ATransactionReadsBackWhatItSpilledToTheLog) {
  const char* vfs = counted_vfs();
  ASSERT_NE(vfs, nullptr);
  for (const int rows : {30, 60, 120, 300}) {
    SCOPED_TRACE(rows);
    wexo::testing::TempDir folder;
    SqliteOptions options;
    options.filename = (folder.path() / "r.sqlite").string();
    options.vfs = vfs;
    auto opened = SqliteConnection::open(options);
    ASSERT_TRUE(opened.has_value()) << opened.error().message;
    auto& connection = **opened;
    // A page cache of a few pages spills the transaction to the log before it commits.
    const std::string script =
        "PRAGMA cache_size = 4; CREATE TABLE t (i INTEGER, x BLOB); BEGIN; "
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
        std::to_string(rows) +
        ") INSERT INTO t SELECT i, zeroblob(1000) FROM n; "
        "UPDATE t SET x = CAST(printf('%03d', i) AS BLOB) || zeroblob(1000);";
    auto written = connection.execute_script(script);
    ASSERT_TRUE(written.has_value()) << written.error().message;
    auto inside =
        connection.query("SELECT COUNT(*) FROM t WHERE substr(CAST(x AS TEXT), 1, 3) = printf('%03d', i)", {});
    ASSERT_TRUE(inside.has_value()) << inside.error().message;
    EXPECT_EQ(inside->row(0).cell(0).integer, rows);
    ASSERT_TRUE(connection.execute_script("COMMIT").has_value());
    EXPECT_EQ(count_rows(options.filename), rows);
  }
}

// Runs `commits` in a child process on a new database through the log-write VFS, kills the child
// with SIGKILL as soon as they have returned, and counts the rows of t that the file then holds.
std::int64_t rows_kept_after_a_kill(const std::string& file, bool (*commits)(SqliteConnection&)) {
  const pid_t child = fork();
  EXPECT_NE(child, -1);
  if (child == -1) return -1;
  if (child == 0) {
    SqliteOptions options;
    options.filename = file;
    options.vfs = sqlite_log_write_vfs() != nullptr ? sqlite_log_write_vfs() : "";
    auto opened = SqliteConnection::open(options);
    if (!opened) _exit(2);
    if (!(*opened)->execute_script("CREATE TABLE t (x BLOB)")) _exit(3);
    if (!commits(**opened)) _exit(4);
    kill(getpid(), SIGKILL);
    _exit(5);
  }
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the writing process ended with " << status;
  return count_rows(file);
}

// A process killed right after its commits returned finds each of them in the file when the
// database is opened again: nothing of a commit is held back past its return.
TEST(SqliteLogWriteVfs, ACommitIsInTheFileWhenItReturns) {
  wexo::testing::TempDir folder;
  const auto forty_commits = [](SqliteConnection& connection) {
    for (int i = 0; i < 40; ++i) {
      if (!connection.query("INSERT INTO t VALUES (randomblob(3000))", {})) return false;
    }
    return true;
  };
  EXPECT_EQ(rows_kept_after_a_kill((folder.path() / "k.sqlite").string(), forty_commits), 40);
}

// The same for a commit that rewrites pages it had already spilled to the log: SQLite then writes
// the headers of those frames again, the commit's own last, and nothing after them.
TEST(SqliteLogWriteVfs, ACommitThatRewritesItsSpilledFramesIsInTheFileWhenItReturns) {
  wexo::testing::TempDir folder;
  const auto spilling_commit = [](SqliteConnection& connection) {
    // A page cache of a few pages spills the transaction to the log before it commits.
    return connection.execute_script("PRAGMA cache_size = 4").has_value() &&
           connection
               .execute_script(
                   "BEGIN; "
                   "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200) "
                   "INSERT INTO t SELECT randomblob(3000) FROM n; "
                   "UPDATE t SET x = randomblob(3000); "
                   "COMMIT")
               .has_value();
  };
  EXPECT_EQ(rows_kept_after_a_kill((folder.path() / "s.sqlite").string(), spilling_commit), 200);
}

}  // namespace sqlite_log_write_vfs_test
}  // namespace wexo::sql::testing
