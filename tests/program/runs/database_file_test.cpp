// The SQLite database file going away under the built program: removed, or another file renamed over
// its path. Writes to the file the Server still holds open would be lost when it stops, so they are
// refused with 503 DATABASE_UNAVAILABLE and the log says why; the next start, creating a new
// database beside the secrets of this installation, says so on one line.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "tests/program/support/server_program.hpp"

namespace wexo::cli {
namespace database_file_test {

class DatabaseFile : public wexo::testing::ServerProgramTest {
 protected:
  DatabaseFile() : ServerProgramTest("database-file-admin-key-0123456789", "dep_database_file") {}

  std::filesystem::path database() const { return home_.wexo() / "wexo.sqlite"; }
  Answer create_app(const std::string& name) { return call("POST", "/v1/apps", R"({"name":")" + name + "\"}"); }
  void restart() {
    wexo_->signal(SIGTERM);
    ASSERT_EQ(wexo_->wait(), 0) << wexo_->err();
    std::vector<std::string> command{WEXO_BINARY_PATH};
    for (std::string& arg : program_args()) command.push_back(std::move(arg));
    ASSERT_TRUE(start_program(command));
  }
  void expect_writes_refused(const std::string& what) {
    SCOPED_TRACE(what);
    const Answer refused = create_app("After " + what);
    EXPECT_EQ(refused.status, 503) << refused.body;
    if (refused.status == 503) {
      EXPECT_EQ(refused.code(), "DATABASE_UNAVAILABLE");
      EXPECT_EQ(refused.message(), "the Server's database file was removed or replaced; restart the Server");
    }
    EXPECT_TRUE(wexo_->wait_for_out("the database file " + database().string() + " was removed or replaced"))
        << wexo_->out().substr(0, 4000);
    // Reads go on.
    EXPECT_EQ(call("GET", "/v1/apps").status, 200);
  }
};

TEST_P(DatabaseFile, WritesAreRefusedOnceTheFileIsRemovedOrReplacedAndANewDatabaseIsReported) {
  ASSERT_EQ(create_app("Before").status, 201);
  EXPECT_EQ(wexo_->out().find("creating a new, empty database"), std::string::npos)
      << "the first start made its secrets itself";
  db_->close();
  db_.reset();

  std::filesystem::remove(database());
  expect_writes_refused("removing the file");

  // A new start on a folder whose secrets outlived the database.
  restart();
  const std::string said = "creating a new, empty database at " + database().string();
  const auto at = wexo_->out().find(said);
  ASSERT_NE(at, std::string::npos) << wexo_->out().substr(0, 4000);
  EXPECT_NE(wexo_->out().find("local-secrets", at), std::string::npos);
  ASSERT_EQ(create_app("On the new database").status, 201);

  // A copy of the database renamed over it.
  const std::filesystem::path copy = home_.wexo() / "copy.sqlite";
  std::filesystem::copy_file(database(), copy);
  std::filesystem::rename(copy, database());
  expect_writes_refused("replacing the file");

  // Starting again on the file that is there now is quiet: it is not new.
  restart();
  EXPECT_EQ(wexo_->out().find("creating a new, empty database"), std::string::npos);
  EXPECT_EQ(create_app("On the copy").status, 201);
}

INSTANTIATE_TEST_SUITE_P(Dialects, DatabaseFile, ::testing::Values(sql::Dialect::sqlite),
                         wexo::testing::program_dialect_name);

}  // namespace database_file_test
}  // namespace wexo::cli
