#include "common/sql/sqlite_checkpointer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "common/async/blocking.hpp"
#include "common/sql/sqlite_connection.hpp"
#include "tests/support/sqlite_checkpoints.hpp"
#include "tests/support/temp_dir.hpp"

namespace wexo::sql::testing {
namespace {

using namespace std::chrono_literals;
using wexo::testing::log_pages;
using wexo::testing::wait_for_checkpoints;

// A commit that lands while a checkpoint runs is copied by another that starts as soon as the
// first ends, not left until some later commit: the write after it then starts the log over.
// (A chat request's two writes are that close: the second always met the checkpoint of the first,
// and a log past the limit was checkpointed again at every commit, for dozens of commits.)
TEST(SqliteCheckpointer, ACommitMadeDuringACheckpointIsCopiedByTheNextOneRightAway) {
  wexo::testing::TempDir folder;
  SqliteOptions options;
  options.filename = (folder.path() / "c.sqlite").string();
  async::BlockingPool blocking(2);
  auto checkpointer = std::make_shared<SqliteCheckpointer>(options, blocking);
  options.checkpointer = checkpointer;
  auto opened = SqliteConnection::open(options);
  ASSERT_TRUE(opened.has_value()) << opened.error().message;
  auto& connection = **opened;
  ASSERT_TRUE(connection.execute_script("CREATE TABLE t (x BLOB)").has_value());

  // One commit of about 1.1 times kCheckpointPages pages starts a checkpoint; a small one follows
  // while it copies them (the copy and its two file syncs take milliseconds).
  const std::string large =
      "INSERT INTO t VALUES (randomblob(" + std::to_string(SqliteCheckpointer::kCheckpointPages * 4400) + "))";
  ASSERT_TRUE(connection.query(large, {}).has_value());
  std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(connection.query("INSERT INTO t VALUES (randomblob(10))", {}).has_value());
  // Until the checkpoints the two commits asked for are over.
  wait_for_checkpoints(*checkpointer);
  ASSERT_GE(checkpointer->checkpoints_run(), 1u);
  ASSERT_FALSE(checkpointer->checkpoint_running());

  // Everything is copied, so this write starts the log over.
  ASSERT_TRUE(connection.query("INSERT INTO t VALUES (randomblob(10))", {}).has_value());
  EXPECT_LT(log_pages(connection), 10);
}

// Waits until the checkpoints asked for so far are over (or, so that a failing test still ends, 20 s).
void settle(const SqliteCheckpointer& checkpointer) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (checkpointer.checkpoint_running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(2ms);
  }
}

// Past kCheckpointPages, a log that cannot be copied to its end (here a reader keeps an old
// snapshot) is checkpointed again once kPagesPerCheckpoint more pages were written, not at every
// commit: each of those checkpoints synced the log only to copy again the pages every commit writes.
TEST(SqliteCheckpointer, SmallCommitsPastTheLimitDoNotEachStartACheckpoint) {
  wexo::testing::TempDir folder;
  SqliteOptions options;
  options.filename = (folder.path() / "s.sqlite").string();
  async::BlockingPool blocking(2);
  auto checkpointer = std::make_shared<SqliteCheckpointer>(options, blocking);
  SqliteOptions reader_options = options;
  options.checkpointer = checkpointer;
  auto opened = SqliteConnection::open(options);
  ASSERT_TRUE(opened.has_value()) << opened.error().message;
  auto& connection = **opened;
  ASSERT_TRUE(connection.execute_script("CREATE TABLE t (x BLOB)").has_value());
  auto reader = SqliteConnection::open(reader_options);
  ASSERT_TRUE(reader.has_value()) << reader.error().message;
  ASSERT_TRUE((*reader)->execute_script("BEGIN").has_value());
  ASSERT_TRUE((*reader)->query("SELECT COUNT(*) FROM t", {}).has_value());

  const std::string large =
      "INSERT INTO t VALUES (randomblob(" + std::to_string(SqliteCheckpointer::kCheckpointPages * 4400) + "))";
  ASSERT_TRUE(connection.query(large, {}).has_value());
  // The log's length once the checkpoint that commit started is over (a passive checkpoint run
  // meanwhile finds it busy and reports no length).
  settle(*checkpointer);
  ASSERT_GT(log_pages(connection), SqliteCheckpointer::kCheckpointPages);
  const std::size_t before = checkpointer->checkpoints_run();
  // Each small commit lands while no checkpoint runs.
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(connection.query("INSERT INTO t VALUES (randomblob(100))", {}).has_value());
    settle(*checkpointer);
  }
  EXPECT_LE(checkpointer->checkpoints_run() - before, 1u);
  ASSERT_TRUE((*reader)->execute_script("COMMIT").has_value());
}

}  // namespace
}  // namespace wexo::sql::testing
