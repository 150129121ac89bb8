// The provider task of an invocation runs on a strand of its own, beside its caller's.
#include "runtime/detail/provider_call.hpp"

#include <gtest/gtest.h>

#include "common/async/clock.hpp"
#include "common/async/own_strand.hpp"
#include "tests/support/busy_strand.hpp"
#include "tests/support/io_pump.hpp"
#include "tests/support/run_async.hpp"
#include "tests/support/test_io.hpp"

#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <optional>

namespace wexo::runtime::detail {
namespace provider_call_test {

namespace asio = boost::asio;

// Answers at once, freeing the busy strand as it runs.
asio::awaitable<ProviderOutcome> answer_at_once(wexo::testing::BusyStrand* busy) {
  busy->release();
  co_return ProviderResponse{InvocationData::Json{Json("done")}, Json::object(), std::nullopt};
}

// An invocation made on a connection's strand: its provider task is not queued behind that strand
// (a strand nested in it would be), so it runs while the strand is busy with something else.
TEST(ProviderCall, ATaskStartedFromAStrandRunsWhileThatStrandIsBusy) {
  wexo::testing::TestIo io;
  const asio::any_io_executor strand = async::new_strand(io.executor());
  wexo::testing::BusyStrand busy(strand);
  ProviderCall call = ProviderCall::start(strand, nullptr, answer_at_once(&busy));
  EXPECT_TRUE(busy.released_in_time()) << "the provider task waited for its caller's strand";
  ASSERT_TRUE(io.run(call.wait_finished()));
  auto outcome = call.take();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->data.get_if<InvocationData::Json>()->value, Json("done"));
}

// Sleeps `for_ms` on `clock`, then answers or fails as told.
asio::awaitable<ProviderOutcome> answer_after(async::ManualClock* clock, std::chrono::milliseconds for_ms, bool fails) {
  co_await clock->sleep_for(for_ms);
  if (fails) co_return unexpected(RuntimeError::Internal());
  co_return ProviderResponse{InvocationData::Json{Json("late")}, Json::object(), std::nullopt};
}

// However the wait ends, the idle limit's timer goes with it: a call that answered or failed before
// its limit, one cancelled while it ran, and one that timed out leave no sleeper on the clock (each
// one left behind would hold a timer until its limit, on every call).
TEST(ProviderCall, TheIdleLimitsTimerEndsWithTheWait) {
  struct Case {
    const char* name;
    bool fails;
    bool cancel;
    std::chrono::milliseconds answer_after;
    bool answered;
  };
  using std::chrono::milliseconds;
  const Case cases[] = {
      {"answered", false, false, milliseconds(10), true},
      {"failed", true, false, milliseconds(10), false},
      {"cancelled", false, true, milliseconds(10), false},
      {"timed out", false, false, milliseconds(5000), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    async::ManualClock clock;
    wexo::testing::IoPump io;
    InvocationCancellation cancellation;
    auto [sender, receiver] = make_activity_counter(clock);
    ProviderCall call = ProviderCall::start(io.executor(), nullptr, answer_after(&clock, c.answer_after, c.fails));
    auto task = io.spawn(await_provider(call, receiver, cancellation, clock, 1000));
    ASSERT_TRUE(wexo::testing::settle(io, [&] { return clock.sleepers() == 2; }));  // the task's and the limit's
    if (c.cancel) {
      cancellation.cancel();
    } else {
      io.advance(clock, std::min(c.answer_after, milliseconds(1000)));
    }
    ASSERT_TRUE(wexo::testing::settle(io, [&] { return task->done(); }));
    const ProviderOutcome outcome = task->get();
    EXPECT_EQ(outcome.has_value(), c.answered);
    // The dropped task's own sleep ends with it too: nothing is left asleep.
    EXPECT_TRUE(wexo::testing::settle(io, [&] { return clock.sleepers() == 0; })) << clock.sleepers() << " asleep";
  }
}

// Sleeps `for_ms` on the system clock, then answers or fails as told.
asio::awaitable<ProviderOutcome> answer_after_real_time(std::chrono::milliseconds for_ms, bool fails) {
  co_await async::SystemClock::instance().sleep_for(for_ms);
  if (fails) co_return unexpected(RuntimeError::Internal());
  co_return ProviderResponse{InvocationData::Json{Json("late")}, Json::object(), std::nullopt};
}

// The same on the system clock, whose idle timer is a plain Asio timer: the limit still ends a call
// that outlives it, and a wait that ended otherwise leaves no timer behind, so the io_context runs
// out of work at once instead of holding on until the limit.
TEST(ProviderCall, TheIdleLimitsTimerOnTheSystemClockEndsWithTheWait) {
  struct Case {
    const char* name;
    bool fails;
    bool cancel;
    std::chrono::milliseconds answer_after;
    std::uint64_t limit_ms;
    bool answered;
    bool timed_out;
  };
  using std::chrono::milliseconds;
  const Case cases[] = {
      {"answered", false, false, milliseconds(10), 60'000, true, false},
      {"failed", true, false, milliseconds(10), 60'000, false, false},
      {"cancelled", false, true, milliseconds(60'000), 60'000, false, false},
      {"timed out", false, false, milliseconds(60'000), 20, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    async::Clock& clock = async::SystemClock::instance();
    asio::io_context io;
    InvocationCancellation cancellation;
    auto [sender, receiver] = make_activity_counter(clock);
    ProviderCall call =
        ProviderCall::start(io.get_executor(), nullptr, answer_after_real_time(c.answer_after, c.fails));
    std::optional<ProviderOutcome> outcome;
    asio::co_spawn(io, await_provider(call, receiver, cancellation, clock, c.limit_ms),
                   [&](std::exception_ptr, ProviderOutcome o) { outcome.emplace(std::move(o)); });
    asio::steady_timer canceller(io, milliseconds(10));
    if (c.cancel) canceller.async_wait([&](boost::system::error_code) { cancellation.cancel(); });
    io.run_for(std::chrono::seconds(10));
    EXPECT_TRUE(io.stopped()) << "work was left on the io_context";
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->has_value(), c.answered);
    if (!c.answered && c.timed_out) {
      EXPECT_TRUE(std::holds_alternative<RuntimeError::IdleTimeout>(outcome->error().variant()));
    }
  }
}

}  // namespace provider_call_test
}  // namespace wexo::runtime::detail
