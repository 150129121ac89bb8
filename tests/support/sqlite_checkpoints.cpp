#include "tests/support/sqlite_checkpoints.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/sql/sqlite_checkpointer.hpp"
#include "common/sql/sqlite_connection.hpp"

namespace wexo::testing {

std::int64_t log_pages(sql::SqliteConnection& connection) {
  auto rows = connection.query("PRAGMA wal_checkpoint(PASSIVE)", {});
  EXPECT_TRUE(rows.has_value()) << rows.error().message;
  // The row is busy, log, checkpointed, so cell 1 is the log's length; -1 marks a failed query.
  return rows ? rows->row(0).cell(1).integer : -1;
}

void wait_for_checkpoints(const sql::SqliteCheckpointer& checkpointer) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while ((checkpointer.checkpoints_run() == 0 || checkpointer.checkpoint_running()) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace wexo::testing
