// Several Server processes of the built program on one database: a process that starts or restarts
// reconciles only what belongs to processes gone (the running calls of another process stay
// running and end completed), processes started at once on a new database all start, and a key
// revoked by another writer is refused within a second.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "server/db/api_key_rows.hpp"
#include "tests/program/support/chat_program.hpp"

namespace wexo::cli {
namespace shared_database_test {

using namespace std::chrono_literals;
using chat_program::MockReply;
using chat_program::MockRoute;
using Clock = std::chrono::steady_clock;

// Another `wexo --server-only` in the same home, on the same configuration (port 0: a port of its
// own), and so on the same database.
struct OtherServer {
  std::unique_ptr<wexo::testing::RunningProcess> process;
  std::uint16_t port = 0;
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port); }
};

std::int64_t ms(Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

class SharedDatabase : public chat_program::ChatProgramTest {
 protected:
  void TearDown() override {
    for (OtherServer& other : others_) stop(other);
    ChatProgramTest::TearDown();
  }

  ::testing::AssertionResult start_other(OtherServer& other) {
    other.process =
        std::make_unique<wexo::testing::RunningProcess>(WEXO_BINARY_PATH, std::vector<std::string>{"--server-only"});
    const auto port = wexo::testing::wait_for_listening_port(*other.process);
    if (!port) return ::testing::AssertionFailure() << other.process->out() << other.process->err();
    other.port = *port;
    return ::testing::AssertionSuccess();
  }
  static void stop(OtherServer& other) {
    if (!other.process) return;
    other.process->signal(SIGTERM);
    EXPECT_EQ(other.process->wait(), 0) << other.process->err();
    other.process.reset();
  }

  Answer chat_at(const std::string& origin, const std::string& key) {
    return wexo::testing::call_program(io_, client_, "POST", origin + "/demo/v1/chat/completions",
                                       chat_program::chat_body("helper"), key);
  }
  std::size_t traces_in(std::string_view status) {
    std::size_t n = 0;
    for (const auto& row : traces()) n += row.status == status ? 1 : 0;
    return n;
  }

  std::vector<OtherServer> others_;
};

// Several processes on one database: PostgreSQL (one process serves a SQLite file).
class SharedPostgresDatabase : public SharedDatabase {};

TEST_P(SharedPostgresDatabase, ARestartLeavesTheRunningCallsOfAnotherServerRunning) {
  constexpr std::size_t kCalls = 20;
  MockReply slow;
  slow.body =
      R"({"id":"chatcmpl-slow","object":"chat.completion","created":0,"model":"mock-model","choices":[{"index":0,)"
      R"("message":{"role":"assistant","content":"slow"},"finish_reason":"stop"}]})";
  slow.delay = 6s;
  mock_.set_default(MockRoute::chat_completions, slow);
  OtherServer& other = others_.emplace_back();
  ASSERT_TRUE(start_other(other));

  std::vector<std::future<int>> calls;
  for (std::size_t i = 0; i < kCalls; ++i) {
    calls.push_back(std::async(std::launch::async, [this] {
      net::HttpClient own{io_.executor()};
      try {
        return wexo::testing::call_program(io_, own, "POST", origin() + "/demo/v1/chat/completions",
                                           chat_program::chat_body("helper"), key_)
            .status;
      } catch (const std::exception&) {
        return -1;
      }
    }));
  }
  const auto reached = Clock::now() + 20s;
  while (mock_.requests_to(MockRoute::chat_completions).size() < kCalls && Clock::now() < reached) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(mock_.requests_to(MockRoute::chat_completions).size(), kCalls);
  ASSERT_EQ(traces_in("pending"), kCalls);

  // The other process stops and starts again while the calls run.
  stop(other);
  ASSERT_TRUE(start_other(other));
  EXPECT_EQ(traces_in("pending"), kCalls) << "failed: " << traces_in("failed");

  for (auto& call : calls) EXPECT_EQ(call.get(), 200);
  EXPECT_EQ(traces_in("completed"), kCalls);
  for (const auto& row : traces()) EXPECT_FALSE(row.error) << *row.error;
}

TEST_P(SharedPostgresDatabase, ServersStartedAtOnceOnANewDatabaseAllStart) {
  constexpr int kRounds = 10;
  constexpr std::size_t kServers = 3;
  WEXO_REQUIRE_POSTGRES(server_url);
  int failed_rounds = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    wexo::testing::ScratchPostgresDatabase fresh(server_url);
    wexo::testing::write_text_file(home_.wexo() / "config.toml",
                                   "[server]\naddress = \"http://127.0.0.1:0\"\n"
                                   "database_url = \"" +
                                       fresh.url() + "\"\n");
    std::vector<std::unique_ptr<wexo::testing::RunningProcess>> servers;
    for (std::size_t i = 0; i < kServers; ++i) {
      servers.push_back(
          std::make_unique<wexo::testing::RunningProcess>(WEXO_BINARY_PATH, std::vector<std::string>{"--server-only"}));
    }
    bool all = true;
    for (auto& server : servers) {
      const auto port = wexo::testing::wait_for_listening_port(*server);
      EXPECT_TRUE(port) << server->out() << server->err();
      all = all && port.has_value();
    }
    if (!all) ++failed_rounds;
    for (auto& server : servers) server->signal(SIGTERM);
    for (auto& server : servers) server->wait();
  }
  std::printf("rounds with a Server that did not start: %d of %d\n", failed_rounds, kRounds);
  write_config();
}

// Revoked through another Server process on PostgreSQL, through the test's own handle on SQLite (the
// other writer a SQLite file may have): the Server that read the key before refuses it within a
// second of the write's commit.
TEST_P(SharedDatabase, AKeyRevokedByAnotherWriterIsRefusedWithinASecond) {
  constexpr int kTries = 20;
  constexpr int kPollers = 8;
  std::string reader = origin();
  if (GetParam() == sql::Dialect::postgres) {
    OtherServer& other = others_.emplace_back();
    ASSERT_TRUE(start_other(other));
    reader = other.origin();
  }
  std::vector<std::int64_t> refusals;
  std::int64_t last_served = 0;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    SCOPED_TRACE(attempt);
    const Answer created =
        call("POST", "/v1/api-keys", R"({"name":"revoked","projectId":")" + demo_.id.to_string() + R"("})");
    ASSERT_EQ(created.status, 201) << created.body;
    const std::string key = "Bearer " + created.json["apiKey"]["key"].get<std::string>();
    const std::string id = created.json["apiKey"]["id"].get<std::string>();
    ASSERT_EQ(chat_at(reader, key).status, 200);

    const auto revoking = Clock::now();
    if (GetParam() == sql::Dialect::postgres) {
      ASSERT_EQ(call("POST", "/v1/api-keys/" + id + "/revoke").status, 200);
    } else {
      ASSERT_TRUE(io_.run(db_->revoke_api_key(Uuid::parse(id).value())));
    }
    const auto committed = Clock::now();  // the commit was before this
    // Several requests at once, so that some wait for a read of the key that another one makes.
    struct Seen {
      std::optional<Clock::duration> refused;      // after the revoke request was sent
      std::optional<Clock::duration> last_served;  // a 200's answer, after the revocation was answered
    };
    std::vector<std::future<Seen>> pollers;
    for (int i = 0; i < kPollers; ++i) {
      pollers.push_back(std::async(std::launch::async, [&, key] {
        net::HttpClient own{io_.executor()};
        Seen seen;
        while (!seen.refused && Clock::now() - committed < 5s) {
          const auto sent = Clock::now();
          const Answer answer = wexo::testing::call_program(io_, own, "POST", reader + "/demo/v1/chat/completions",
                                                            chat_program::chat_body("helper"), key);
          if (answer.status == 200) {
            EXPECT_LT(sent - committed, 1s) << "served " << ms(sent - committed) << " ms after the revocation";
            seen.last_served = Clock::now() - committed;
          } else {
            EXPECT_EQ(answer.status, 403) << answer.body;
            seen.refused = Clock::now() - revoking;
          }
        }
        return seen;
      }));
    }
    for (auto& poller : pollers) {
      const Seen seen = poller.get();
      EXPECT_TRUE(seen.refused) << "never refused";
      if (seen.refused) refusals.push_back(ms(*seen.refused));
      if (seen.last_served) last_served = std::max(last_served, ms(*seen.last_served));
    }
  }
  std::sort(refusals.begin(), refusals.end());
  ASSERT_FALSE(refusals.empty());
  std::printf(
      "revocation refused after (ms from the revoke request): median %lld, max %lld; last 200 answered %lld ms "
      "after the revocation was\n",
      static_cast<long long>(refusals[refusals.size() / 2]), static_cast<long long>(refusals.back()),
      static_cast<long long>(last_served));
}

INSTANTIATE_TEST_SUITE_P(Dialects, SharedPostgresDatabase, ::testing::Values(sql::Dialect::postgres),
                         wexo::testing::program_dialect_name);
INSTANTIATE_TEST_SUITE_P(Dialects, SharedDatabase, ::testing::Values(sql::Dialect::sqlite, sql::Dialect::postgres),
                         wexo::testing::program_dialect_name);

}  // namespace shared_database_test
}  // namespace wexo::cli
