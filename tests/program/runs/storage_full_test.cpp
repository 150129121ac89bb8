// A full disk under the built program, on SQLite and on PostgreSQL: the store lives on a small tmpfs
// the test mounts (SQLite: the whole home folder; PostgreSQL: a tablespace holding the trace tables)
// and a filler file takes its room. A call whose trace cannot be written is answered 503
// STORAGE_FULL and the log names the file; a call answered 200 whose trace completion cannot be
// written has it written once there is room again.
#include <gtest/gtest.h>
#include <pwd.h>

#include <chrono>
#include <limits>
#include <random>
#include <string>
#include <thread>

#include "tests/program/support/chat_program.hpp"
#include "tests/program/support/small_store.hpp"
#include "tests/support/mock_chat_reply.hpp"
#include "tests/support/temp_dir.hpp"

namespace wexo::cli {
namespace storage_full_test {

using namespace chat_program;

constexpr std::size_t kMiB = std::size_t{1} << 20;

std::string chat_with_prompt(std::size_t bytes) {
  return R"({"model":"helper","messages":[{"role":"user","content":")" + std::string(bytes, 'p') + R"("}]})";
}

// Letters drawn at random: PostgreSQL compresses large values, and a repeated letter would fit anywhere.
std::string random_letters(std::size_t bytes) {
  std::mt19937 draw(7);
  std::uniform_int_distribution<int> letter(0, 51);
  std::string out(bytes, 'a');
  for (char& c : out) {
    const int n = letter(draw);
    c = static_cast<char>(n < 26 ? 'a' + n : 'A' + n - 26);
  }
  return out;
}

class StorageFull : public ChatProgramTest {
 protected:
  void SetUp() override {
    if (GetParam() == sql::Dialect::sqlite) {
      const std::string refused = store_.mount_on(home_.wexo(), 48);
      if (!refused.empty()) GTEST_SKIP() << "a tmpfs for the database could not be mounted: " << refused;
    }
    ChatProgramTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    if (GetParam() == sql::Dialect::postgres) move_traces_to_a_small_tablespace();
  }
  void TearDown() override {
    store_.remove_filler();
    if (!tablespace_.empty() && db_) {
      for (const char* table : {"endpoint_traces", "trace_spans"}) {
        exec(sql::Statement::both(std::string("ALTER TABLE ") + table + " SET TABLESPACE pg_default"));
      }
      exec(sql::Statement::both("DROP TABLESPACE " + tablespace_));
    }
    ChatProgramTest::TearDown();
    store_.unmount();
  }

  // The trace tables (and their large values) on a tablespace in a small tmpfs; the server's own
  // files and its write-ahead log stay where they are.
  void move_traces_to_a_small_tablespace() {
    const std::string refused = store_.mount_on(pg_folder_.path() / "store", 48);
    if (!refused.empty()) GTEST_SKIP() << "a tmpfs for the tablespace could not be mounted: " << refused;
    const std::filesystem::path location = pg_folder_.path() / "store" / "tablespace";
    std::filesystem::create_directories(location);
    const passwd* postgres = ::getpwnam("postgres");
    if (postgres == nullptr) GTEST_SKIP() << "no postgres user to own the tablespace";
    ASSERT_EQ(::chown(location.c_str(), postgres->pw_uid, postgres->pw_gid), 0);
    ASSERT_EQ(::chown((pg_folder_.path() / "store").c_str(), postgres->pw_uid, postgres->pw_gid), 0);
    ASSERT_EQ(::chmod((pg_folder_.path() / "store").c_str(), 0755), 0);
    ASSERT_EQ(::chmod(pg_folder_.path().c_str(), 0755), 0);
    tablespace_ = "wexo_small_" + Uuid::new_v4().to_string().substr(0, 8);
    exec(sql::Statement::both("CREATE TABLESPACE " + tablespace_ + " LOCATION '" + location.string() + "'"));
    for (const char* table : {"endpoint_traces", "trace_spans"}) {
      exec(sql::Statement::both(std::string("ALTER TABLE ") + table + " SET TABLESPACE " + tablespace_));
    }
  }

  // SQLite: the write-ahead log emptied, so the next writes need new room on the disk.
  void checkpoint() {
    if (GetParam() != sql::Dialect::sqlite) return;
    auto done = io_.run(db_->pool().fetch_all<std::int64_t>(sql::Statement::both("PRAGMA wal_checkpoint(TRUNCATE)")));
    ASSERT_TRUE(done) << done.error().debug();
  }
  // The trace of the invocation, its bodies whole.
  std::optional<server::db::EndpointTraceListRow> trace_of(const std::string& invocation_id) {
    server::db::EndpointTraceFilter filter;
    filter.request_id = Uuid::parse(invocation_id).value();
    filter.body_bytes = std::numeric_limits<std::int64_t>::max();
    auto rows = io_.run(db_->list_endpoint_traces(filter));
    EXPECT_TRUE(rows) << rows.error().debug();
    if (!rows || rows->empty()) return std::nullopt;
    return std::move(rows->front());
  }

  wexo::testing::TempDir pg_folder_;
  wexo::testing::SmallStore store_;
  std::string tablespace_;
};

TEST_P(StorageFull, TheAnswerSaysTheStorageIsFullAndAnAnsweredCallsTraceIsCompletedOnceThereIsRoom) {
  ASSERT_EQ(chat(kHello).status, 200);
  const std::size_t provider_calls = mock_.requests_to(MockRoute::chat_completions).size();

  // No room at all: the trace of a call with a 2 MiB prompt cannot be opened.
  checkpoint();
  store_.fill_leaving(0);
  const Answer refused = chat(chat_with_prompt(2 * kMiB));
  EXPECT_EQ(refused.status, 503) << refused.body.substr(0, 300);
  if (refused.status == 503) {
    EXPECT_EQ(refused.code(), "STORAGE_FULL");
    EXPECT_EQ(refused.message(), "the Server's storage is full");
  }
  EXPECT_EQ(mock_.requests_to(MockRoute::chat_completions).size(), provider_calls);
  EXPECT_TRUE(wexo_->wait_for_out("the Server's storage is full")) << wexo_->out().substr(0, 4000);
  if (GetParam() == sql::Dialect::sqlite) {
    EXPECT_NE(wexo_->out().find((home_.wexo() / "wexo.sqlite").string()), std::string::npos);
  } else {
    EXPECT_NE(wexo_->out().find("No space left on device"), std::string::npos);
  }

  // Room for the trace to open, not for its 4 MiB response: the call is answered all the same.
  mock_.script(MockRoute::chat_completions, wexo::testing::chat_reply(random_letters(4 * kMiB)));
  store_.fill_leaving(kMiB / 2);
  const Answer answered = chat(kHello);
  ASSERT_EQ(answered.status, 200) << answered.body.substr(0, 300);
  const std::string invocation_id = answered.json["id"].get<std::string>().substr(9);
  const auto pending = trace_of(invocation_id);
  ASSERT_TRUE(pending.has_value());
  EXPECT_EQ(pending->status, "pending");

  // Room again: the completion is written.
  store_.remove_filler();
  std::optional<server::db::EndpointTraceListRow> completed;
  for (int tries = 0; tries < 400; ++tries) {
    completed = trace_of(invocation_id);
    if (completed && completed->status != "pending") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(completed.has_value());
  EXPECT_EQ(completed->status, "completed");
  ASSERT_TRUE(completed->response.has_value());
  EXPECT_EQ((*completed->response)["choices"][0]["message"]["content"].get_ref<const std::string&>().size(), 4 * kMiB);
  const auto root = spans(completed->id);
  ASSERT_EQ(root.size(), 1u);
  EXPECT_EQ(root[0].status, "completed");
  // And calls are served again.
  EXPECT_EQ(chat(kHello).status, 200);
}

// A stop while an answered call's completion still waits for room: the stop logs it with its trace
// id, and after the next start (with room again) its trace says the answer was sent but its
// completion could not be stored, not that the invocation never finished: marked by the stop, or,
// when the store takes no write at all then, by the next start from the file the stop left.
TEST_P(StorageFull, AStopWithACompletionWaitingForRoomLogsItAndTheTraceSaysTheAnswerWasSent) {
  const bool postgres = GetParam() == sql::Dialect::postgres;
  const sql::Statement refuse_trace_updates[] = {
      sql::Statement::both(postgres ? "CREATE FUNCTION refuse_trace_updates() RETURNS trigger LANGUAGE plpgsql AS "
                                      "$$ BEGIN RAISE EXCEPTION 'trace updates refused'; END $$"
                                    : "SELECT 1"),
      sql::Statement::both(postgres ? "CREATE TRIGGER refuse_trace_updates BEFORE UPDATE ON endpoint_traces "
                                      "FOR EACH ROW EXECUTE FUNCTION refuse_trace_updates()"
                                    : "CREATE TRIGGER refuse_trace_updates BEFORE UPDATE ON endpoint_traces "
                                      "BEGIN SELECT RAISE(ABORT, 'trace updates refused'); END")};
  ASSERT_EQ(chat(kHello).status, 200);
  for (const bool store_refuses_the_mark : {false, true}) {
    SCOPED_TRACE(store_refuses_the_mark ? "the store takes nothing at the stop" : "the stop marks the trace");
    mock_.script(MockRoute::chat_completions, wexo::testing::chat_reply(random_letters(4 * kMiB)));
    checkpoint();
    store_.fill_leaving(kMiB / 2);
    const Answer answered = chat(kHello);
    ASSERT_EQ(answered.status, 200) << answered.body.substr(0, 300);
    const std::string invocation_id = answered.json["id"].get<std::string>().substr(9);
    const auto pending = trace_of(invocation_id);
    ASSERT_TRUE(pending.has_value());
    ASSERT_EQ(pending->status, "pending");
    ASSERT_TRUE(wexo_->wait_for_out("will be written again once the store takes it")) << wexo_->out().substr(0, 4000);

    // No room at all by the stop.
    if (store_refuses_the_mark) {
      for (const sql::Statement& statement : refuse_trace_updates) exec(statement);
    }
    store_.fill_leaving(0);
    wexo_->signal(SIGTERM);
    ASSERT_EQ(wexo_->wait(), 0) << wexo_->err();
    const std::string logged = wexo_->out();
    EXPECT_NE(logged.find("stopping with 1 answered calls whose trace completions still wait for room in the store "
                          "trace_ids=" +
                          pending->id.to_string() + " request_ids=" + invocation_id),
              std::string::npos)
        << logged.substr(0, 6000);
    // Marked at the stop where the store takes that small write (SQLite on a disk without a byte
    // free takes none), else carried in the file.
    const std::string carried = "1 left, kept in " + (home_.wexo() / "unstored-trace-completions").string();
    const bool marked_at_stop = logged.find("1 traces marked answered but not completed, 0 left") != std::string::npos;
    EXPECT_TRUE(store_refuses_the_mark ? !marked_at_stop && logged.find(carried) != std::string::npos
                                       : marked_at_stop || logged.find(carried) != std::string::npos)
        << logged.substr(0, 6000);

    store_.remove_filler();
    if (store_refuses_the_mark) {
      const auto still = trace_of(invocation_id);
      ASSERT_TRUE(still.has_value());
      EXPECT_EQ(still->status, "pending");
      exec(sql::Statement::both("DROP TRIGGER refuse_trace_updates" +
                                std::string(postgres ? " ON endpoint_traces" : "")));
    }
    ASSERT_TRUE(start_program({WEXO_BINARY_PATH, "--server-only"}));
    if (!marked_at_stop) {
      EXPECT_TRUE(wexo_->wait_for_out("1 traces of calls answered before the last stop marked")) << wexo_->out();
    }
    const auto stopped = trace_of(invocation_id);
    ASSERT_TRUE(stopped.has_value());
    EXPECT_EQ(stopped->status, "failed");
    EXPECT_EQ(stopped->error, std::string(server::db::kAnsweredUnstoredTraceError));
    EXPECT_TRUE(stopped->completed_at);
    // The root span: completed when the store took its completion before the trace's, else the same.
    const auto root = spans(stopped->id);
    ASSERT_EQ(root.size(), 1u);
    if (root[0].status != "completed") {
      EXPECT_EQ(root[0].status, "failed");
      EXPECT_EQ(root[0].error, std::string(server::db::kAnsweredUnstoredTraceError));
    }
    // Calls are served again, and their traces completed.
    mock_.script(MockRoute::chat_completions, wexo::testing::chat_reply("again"));
    const Answer again = chat(kHello);
    ASSERT_EQ(again.status, 200) << again.body.substr(0, 300);
    const auto completed = trace_of(again.json["id"].get<std::string>().substr(9));
    ASSERT_TRUE(completed.has_value());
    EXPECT_EQ(completed->status, "completed");
  }
}

INSTANTIATE_TEST_SUITE_P(Dialects, StorageFull, ::testing::Values(sql::Dialect::sqlite, sql::Dialect::postgres),
                         wexo::testing::program_dialect_name);

}  // namespace storage_full_test
}  // namespace wexo::cli
