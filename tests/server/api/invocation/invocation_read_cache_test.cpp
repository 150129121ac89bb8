// The invocation read cache's reads under way: requests that miss while a read of their key is under
// way wait for it and take what it kept; a failed read, a value not kept and a write in between each
// send requests to read for themselves.

#include "server/api/invocation/invocation_read_cache.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/async/notify.hpp"
#include "server/db/query.hpp"
#include "tests/server/db/database_fixture.hpp"

namespace wexo::server::api {
namespace invocation_read_cache_test {

using Binding = std::optional<Uuid>;
using BindingRead = Result<Binding, ApiError>;

// The value the n-th read (from 1) finds.
Binding read_value(int n) {
  Uuid::Octets octets{};
  octets[15] = static_cast<std::uint8_t>(n);
  return Uuid(octets);
}

class InvocationReadCacheTest : public wexo::testing::DatabaseFixture {
 protected:
  void SetUp() override {
    DatabaseFixture::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    state_.emplace(AppState::from_parts(ServerConfig{}, db(), auth::DeploymentAuthority{}));
  }

  // Lets every task that is ready run up to its next wait.
  static asio::awaitable<void> settle() {
    const auto executor = co_await asio::this_coro::executor;
    for (int i = 0; i < 20; ++i) co_await asio::post(executor, asio::use_awaitable);
  }

  std::optional<AppState> state_;
};

// How the first read ends, and what every request then gets.
enum class FirstRead { kept, fails, not_kept, write_between };

TEST_P(InvocationReadCacheTest, RequestsThatMissShareTheReadUnderWay) {
  struct Case {
    FirstRead first;
    int reads;               // reads made by five requests that all miss
    std::vector<int> found;  // which read's value each request got (0: the error)
  };
  const Case cases[] = {
      // Four requests wait for the first read and get what it kept.
      {FirstRead::kept, 1, {1, 1, 1, 1, 1}},
      // The first read fails: its request gets the error, the others read for themselves.
      {FirstRead::fails, 5, {0, 2, 3, 4, 5}},
      // What the first read found is not kept: the others read for themselves.
      {FirstRead::not_kept, 5, {1, 2, 3, 4, 5}},
      // A write finishes after two requests: the three after it read anew, once.
      {FirstRead::write_between, 2, {1, 1, 2, 2, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.first));
    state_->invocation_reads = std::make_shared<InvocationReadCache>();
    int reads = 0;
    bool open = false;
    async::Notify gate;
    std::vector<std::optional<BindingRead>> results(5);
    auto read = [&]() -> asio::awaitable<BindingRead> {
      const int n = ++reads;
      co_await gate.wait_until([&] { return open; });
      if (n == 1 && c.first == FirstRead::fails) co_return unexpected(ApiError::internal());
      co_return read_value(n);
    };
    // The first read's value is not kept when the case says so; every later one is.
    auto keeps = [&](const Binding& value) { return !(c.first == FirstRead::not_kept && value == read_value(1)); };
    auto request = [&](std::size_t i) -> asio::awaitable<void> {
      auto reading = read_through(*state_, &InvocationReadCache::profile_bindings, "binding", read, keeps);
      results[i] = co_await std::move(reading);
    };
    run([&]() -> sql::Awaitable<void> {
      const auto executor = co_await asio::this_coro::executor;
      for (std::size_t i = 0; i < results.size(); ++i) {
        if (c.first == FirstRead::write_between && i == 2) {
          co_await settle();
          auto writing = db().pool().execute(sql::Statement::both("UPDATE projects SET name = name WHERE slug = ''"));
          EXPECT_TRUE((co_await std::move(writing)).has_value());
        }
        asio::co_spawn(executor, request(i), asio::detached);
      }
      co_await settle();
      open = true;
      gate.notify();
      for (int i = 0; i < 1000 && std::any_of(results.begin(), results.end(), [](const auto& r) { return !r; }); ++i) {
        co_await settle();
      }
    }());
    EXPECT_EQ(reads, c.reads);
    for (std::size_t i = 0; i < results.size(); ++i) {
      SCOPED_TRACE(i);
      ASSERT_TRUE(results[i].has_value());
      if (c.found[i] == 0) {
        EXPECT_FALSE(results[i]->has_value());
      } else {
        ASSERT_TRUE(results[i]->has_value()) << results[i]->error().debug();
        EXPECT_EQ(**results[i], read_value(c.found[i]));
      }
    }
    // What was kept serves the next request without a read.
    const auto again = run(read_through(*state_, &InvocationReadCache::profile_bindings, "binding", read, keeps));
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(reads, c.reads);
  }
}

// A key whose reads are not kept (a connection read on every call) is read by every request at once:
// after one such read, five requests that all miss start their five reads before any of them ends.
TEST_P(InvocationReadCacheTest, RequestsForAKeyThatIsNotKeptReadWithoutWaiting) {
  state_->invocation_reads = std::make_shared<InvocationReadCache>();
  int reads = 0;
  bool open = true;
  async::Notify gate;
  auto read = [&]() -> asio::awaitable<BindingRead> {
    const int n = ++reads;
    co_await gate.wait_until([&] { return open; });
    co_return read_value(n);
  };
  auto keeps = [](const Binding&) { return false; };
  const auto first = run(read_through(*state_, &InvocationReadCache::profile_bindings, "binding", read, keeps));
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, read_value(1));

  open = false;
  std::vector<std::optional<BindingRead>> results(5);
  int started = 0;
  auto request = [&](std::size_t i) -> asio::awaitable<void> {
    auto reading = read_through(*state_, &InvocationReadCache::profile_bindings, "binding", read, keeps);
    results[i] = co_await std::move(reading);
  };
  run([&]() -> sql::Awaitable<void> {
    const auto executor = co_await asio::this_coro::executor;
    for (std::size_t i = 0; i < results.size(); ++i) asio::co_spawn(executor, request(i), asio::detached);
    co_await settle();
    started = reads;
    open = true;
    gate.notify();
    for (int i = 0; i < 1000 && std::any_of(results.begin(), results.end(), [](const auto& r) { return !r; }); ++i) {
      co_await settle();
    }
  }());
  EXPECT_EQ(started, 6);
  EXPECT_EQ(reads, 6);
  for (std::size_t i = 0; i < results.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(results[i].has_value());
    ASSERT_TRUE(results[i]->has_value());
    EXPECT_NE(**results[i], read_value(1));
  }
}

// What a read found holds from the moment the read began: a request that waited for a read which
// ended more than a second after it began does not take its value (another process's write may
// have committed just after the read looked, more than a second ago), and reads for itself.
TEST_P(InvocationReadCacheTest, ARequestDoesNotTakeWhatAReadEndedTooLateFound) {
  state_->invocation_reads = std::make_shared<InvocationReadCache>();
  int reads = 0;
  bool open = false;
  async::Notify gate;
  auto read = [&]() -> asio::awaitable<BindingRead> {
    const int n = ++reads;
    co_await gate.wait_until([&] { return open; });
    co_return read_value(n);
  };
  std::vector<std::optional<BindingRead>> results(2);
  auto request = [&](std::size_t i) -> asio::awaitable<void> {
    auto reading = read_through(*state_, &InvocationReadCache::profile_bindings, "binding", read);
    results[i] = co_await std::move(reading);
  };
  run([&]() -> sql::Awaitable<void> {
    const auto executor = co_await asio::this_coro::executor;
    for (std::size_t i = 0; i < results.size(); ++i) asio::co_spawn(executor, request(i), asio::detached);
    co_await settle();
    EXPECT_EQ(reads, 1) << "the second request waits for the first one's read";
    asio::steady_timer late(executor, FreshReads<Binding>::kFreshFor + std::chrono::milliseconds(50));
    co_await late.async_wait(asio::use_awaitable);
    open = true;
    gate.notify();
    for (int i = 0; i < 1000 && std::any_of(results.begin(), results.end(), [](const auto& r) { return !r; }); ++i) {
      co_await settle();
    }
  }());
  EXPECT_EQ(reads, 2);
  ASSERT_TRUE(results[0] && results[0]->has_value());
  EXPECT_EQ(**results[0], read_value(1));
  ASSERT_TRUE(results[1] && results[1]->has_value());
  EXPECT_EQ(**results[1], read_value(2));
}

WEXO_INSTANTIATE_DIALECTS(InvocationReadCacheTest);

// A key is its parts, each after its length and ':': two lists of parts make the same key only when
// they are the same list.
TEST(InvocationCacheKey, PrefixesEachPartWithItsLength) {
  EXPECT_EQ(cache_key({}), "");
  EXPECT_EQ(cache_key({""}), "0:");
  EXPECT_EQ(cache_key({"ab", "c"}), "2:ab1:c");
  EXPECT_NE(cache_key({"ab", "c"}), cache_key({"a", "bc"}));
  EXPECT_NE(cache_key({"1:a"}), cache_key({"1", "a"}));
  const std::string long_part(1234, 'x');
  EXPECT_EQ(cache_key({long_part, "", "y"}), "1234:" + long_part + "0:1:y");
  std::string appended;
  for (std::string_view part : {"0f8e", "a:b", ""}) append_key_part(appended, part);
  EXPECT_EQ(cache_key({"0f8e", "a:b", ""}), appended);
}

}  // namespace invocation_read_cache_test
}  // namespace wexo::server::api
