/*
 * Checks the building blocks of a provider invocation: size-limited data summaries, stage names
 * and their JSON form, provider methods defaulted in terms of each other, the cancellation handle,
 * the activity counter and the idle wait. Tests that wait either hand one coroutine to
 * run_until_done or spawn detached waiters and step the io_context by hand, so that waiting can be
 * observed before the event that ends it. Copies of a cancellation handle share one state; the
 * activity counter instead has a sender and a receiver, and the receiver learns of bumps and of
 * the sender's end through changed().
 */
#include "runtime/provider.hpp"
#include "common/json/codec.hpp"
#include "common/json/reader.hpp"
#include "runtime/activity_counter.hpp"
#include "runtime/cancellation.hpp"
#include "runtime/idle_wait.hpp"
#include "runtime/invocation_data.hpp"
#include "runtime/invocation_events.hpp"
#include "tests/runtime/runtime_fakes.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace wexo::runtime {
namespace provider_test {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

// ---- Trace summaries ----------------------------------------------------------------------------

TEST(SummarizeInvocationData, Cases) {
  const std::string fits(131070, 'a');  // with its quotes: 131072 bytes
  const std::string over(131071, 'a');  // 131073 bytes
  struct Case {
    const char* what;
    InvocationData data;
    InvocationDataSummary expected;
  };
  // Binary data is summarised whatever its size, so its flag is true even for no bytes. JSON is
  // kept whole up to 131072 encoded bytes; past that only the kind of the outermost value remains.
  // The large array encodes to 131071 + 2 quotes + 2 brackets = 131075 bytes.
  const Case cases[] = {
      {"no bytes",
       InvocationData::Binary{},
       {Json::object({{"_wexoBinary", true}, {"bytes", json::json_unsigned(0)}}), true}},
      {"bytes",
       InvocationData::Binary{Bytes(5, 1)},
       {Json::object({{"_wexoBinary", true}, {"bytes", json::json_unsigned(5)}}), true}},
      {"small object",
       InvocationData::Json{Json::object({{"a", json::json_unsigned(1)}, {"b", Json::array()}})},
       {Json::object({{"a", json::json_unsigned(1)}, {"b", Json::array()}}), false}},
      {"null", InvocationData{}, {Json(nullptr), false}},
      {"string of 131072 bytes", InvocationData::Json{Json(fits)}, {Json(fits), false}},
      {"string of 131073 bytes",
       InvocationData::Json{Json(over)},
       {Json::object({{"summary", "string"}, {"truncated", true}}), true}},
      {"large array",
       InvocationData::Json{Json::array({over})},
       {Json::object({{"summary", "array"}, {"truncated", true}}), true}},
      {"large object",
       InvocationData::Json{Json::object({{"k", over}})},
       {Json::object({{"summary", "object"}, {"truncated", true}}), true}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(summarize_invocation_data(c.data), c.expected) << c.what;
  }
}

TEST(SummarizeInvocationData, CountsEscapedBytes) {
  // 65535 newlines are written as \n: 131070 bytes plus quotes is exactly the limit.
  EXPECT_FALSE(summarize_invocation_data(InvocationData::Json{Json(std::string(65535, '\n'))}).truncated);
  // One more newline gives 131072 escaped bytes plus two quotes, 131074 in all, although the
  // string itself holds only 65536. A check on the unescaped length would let it through.
  EXPECT_TRUE(summarize_invocation_data(InvocationData::Json{Json(std::string(65536, '\n'))}).truncated);
}

// ---- Stage names --------------------------------------------------------------------------------

TEST(ProviderStage, NamesAndJson) {
  // Both arrays must keep the order and length of ALL_PROVIDER_STAGES, because the loop indexes
  // them by its size. The spellings differ only for the fifth stage: camel case in JSON, snake
  // case in traces.
  const char* names[] = {"queue", "load", "tokenize", "prefill", "firstToken", "decode", "validate"};
  const char* trace_names[] = {"queue", "load", "tokenize", "prefill", "first_token", "decode", "validate"};
  for (std::size_t i = 0; i < ALL_PROVIDER_STAGES.size(); ++i) {
    const ProviderStage stage = ALL_PROVIDER_STAGES[i];
    EXPECT_EQ(provider_stage_name(stage), names[i]);
    EXPECT_EQ(provider_stage_trace_name(stage), trace_names[i]);
    EXPECT_EQ(json::encode_record(stage), "\"" + std::string(names[i]) + "\"");
    EXPECT_EQ(json::decode_record<ProviderStage>("\"" + std::string(names[i]) + "\"").value(), stage);
  }
  // Decoding accepts the JSON spelling alone and is case-sensitive: the trace spelling is refused
  // like any unknown name, and the error must list the accepted names.
  for (const char* refused : {"\"first_token\"", "\"FirstToken\"", "\"\""}) {
    auto decoded = json::decode_record<ProviderStage>(refused);
    ASSERT_FALSE(decoded.has_value()) << refused;
    EXPECT_NE(decoded.error().text().find(
                  "expected one of `queue`, `load`, `tokenize`, `prefill`, `firstToken`, `decode`, `validate`"),
              std::string::npos)
        << decoded.error().text();
  }
  // Inside a generic value, the one-member object form is read too.
  auto from_value = json::decode_record_from_value<ProviderStage>(Json::object({{"decode", nullptr}}));
  ASSERT_TRUE(from_value.has_value());
  EXPECT_EQ(*from_value, ProviderStage::decode);
}

// ---- Provider defaults --------------------------------------------------------------------------

// Implements only invoke_with_observer and reports one event.
class ObservingProvider final : public CapabilityProvider {
 public:
  bool supports_capability(std::string_view) const override { return true; }
  asio::awaitable<ProviderOutcome> invoke_with_observer(ProviderRequest request, InvocationCancellation,
                                                        InvocationObserver observer) override {
    observer(InvocationObserverEvent::Activity{});
    co_return ProviderResponse{std::move(request.data), Json("observed"), std::nullopt};
  }
};

// The plain fake is called through invoke_with_observer and the observing one through invoke, so
// each call enters by a default and ends in the other method. A provider has to override at least
// one of the two, or the defaults would call each other without end.
TEST(CapabilityProvider, DefaultsCallEachOther) {
  asio::io_context io;
  testing::FakeProvider plain({"chat"});
  ObservingProvider observing;
  int events = 0;
  InvocationObserver counting([&](InvocationObserverEvent) { ++events; });
  std::vector<std::string> answers;
  // The coroutine reaches its captures through a temporary lambda that lives until the end of this
  // statement. It therefore has to finish inside run_until_done; an awaitable kept for later would
  // refer to a destroyed lambda.
  wexo::testing::run_until_done(io, [&]() -> asio::awaitable<void> {
    ProviderRequest request;
    request.data = InvocationData::Json{Json("in")};
    // Passing request as an lvalue copies it into the by-value parameter, so the second call below
    // still finds its data.
    auto through_observer = co_await plain.invoke_with_observer(request, InvocationCancellation(), counting);
    answers.push_back(through_observer->data.get_if<InvocationData::Json>()->value.get<std::string>());
    auto through_invoke = co_await observing.invoke(request, InvocationCancellation());
    answers.push_back(through_invoke->metadata.get<std::string>());
  }());
  EXPECT_EQ(answers, (std::vector<std::string>{"in", "observed"}));
  EXPECT_EQ(events, 0) << "invoke's own observer is a no-op; the default releases the caller's unused";
}

// ---- Cancellation -------------------------------------------------------------------------------

TEST(InvocationCancellation, EveryWaiterWakesOnce) {
  asio::io_context io;
  InvocationCancellation cancellation;
  // One count per waiter tells a lost wake (0) from a double one (2), which a single sum could
  // hide. The coroutines hold references to the elements, so the vector must not be resized.
  std::vector<int> woken(3, 0);
  for (int& count : woken) {
    // co_spawn receives the lambda itself, not the awaitable it returns, and keeps it for the life
    // of the coroutine. The captures thus outlast the loop iteration that made them.
    asio::co_spawn(
        io,
        [cancellation, &count]() -> asio::awaitable<void> {
          co_await cancellation.cancelled();
          ++count;
        },
        asio::detached);
  }
  // Runs the coroutines up to their wait without blocking. Without this step the cancellation
  // would come first, and the test would cover only waits that begin on a cancelled handle.
  io.poll();
  EXPECT_EQ(woken, (std::vector<int>{0, 0, 0}));
  EXPECT_FALSE(cancellation.is_cancelled());

  InvocationCancellation copy = cancellation;
  copy.cancel();
  // Cancelling again must change nothing: the counts below stay at 1.
  copy.cancel();
  EXPECT_TRUE(cancellation.is_cancelled());
  io.run();
  EXPECT_EQ(woken, (std::vector<int>{1, 1, 1}));
}

TEST(InvocationCancellation, ManyWaitersOnSeveralThreadsWakeOnce) {
  for (int round = 0; round < 20; ++round) {
    asio::io_context io;
    // Keeps run() from returning on the threads while there is no ready work; it is released only
    // after the cancellation.
    auto guard = asio::make_work_guard(io);
    InvocationCancellation cancellation;
    std::atomic<int> started{0};
    // The size is fixed at construction because atomics can't be moved, so the vector could not
    // grow.
    std::vector<std::atomic<int>> woken(64);
    for (auto& count : woken) {
      asio::co_spawn(
          io,
          [cancellation, &count, &started]() -> asio::awaitable<void> {
            ++started;
            co_await cancellation.cancelled();
            ++count;
          },
          asio::detached);
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) threads.emplace_back([&io] { io.run(); });
    while (started.load() < 32) std::this_thread::yield();  // cancel while the rest are still starting
    // Joining this thread at once puts the first cancellation wholly before the second one, which
    // comes from the test's own thread. Meanwhile up to 32 coroutines may not have started, so
    // waits begin before, during and after the change.
    std::thread([cancellation] { cancellation.cancel(); }).join();
    cancellation.cancel();
    guard.reset();
    // With the guard gone, run() returns once the coroutines have ended. Joining first also makes
    // the counts final before they are read.
    for (auto& thread : threads) thread.join();
    for (const auto& count : woken) ASSERT_EQ(count.load(), 1) << "round " << round;
  }
}

// The handle has to remember the cancellation, not merely signal those already waiting: a wait
// that starts later must complete too.
TEST(InvocationCancellation, AlreadyCancelledResolvesAtOnce) {
  asio::io_context io;
  InvocationCancellation cancellation;
  cancellation.cancel();
  bool done = false;
  wexo::testing::run_until_done(io, [&]() -> asio::awaitable<void> {
    co_await cancellation.cancelled();
    done = true;
  }());
  EXPECT_TRUE(done);
}

TEST(InvocationCancellation, CancelFromAnotherThread) {
  asio::io_context io;
  InvocationCancellation cancellation;
  std::thread canceller([cancellation] {
    // The pause gives the wait time to start, so that the wake really crosses threads. The result
    // doesn't depend on it, since a cancellation that came first would also end the wait.
    std::this_thread::sleep_for(20ms);
    cancellation.cancel();
  });
  bool done = false;
  wexo::testing::run_until_done(io, [&]() -> asio::awaitable<void> {
    co_await cancellation.cancelled();
    done = true;
  }());
  canceller.join();
  EXPECT_TRUE(done);
}

TEST(InvocationCancellation, LosingARaceLeavesTheWait) {
  asio::io_context io;
  InvocationCancellation cancellation;
  std::string winner;
  wexo::testing::run_until_done(io, [&]() -> asio::awaitable<void> {
    // The || operator cancels the losing side and then waits for it to finish. A cancelled() that
    // ignored Asio's own cancellation would keep this expression pending after the 5 ms had
    // passed. Index 0 is the left operand, the timer.
    auto result = co_await (idle_wait(5ms) || cancellation.cancelled());
    winner = result.index() == 0 ? "timer" : "cancellation";
  }());
  EXPECT_EQ(winner, "timer") << "the race ended although the handle was never cancelled";

  cancellation.cancel();
  wexo::testing::run_until_done(io, [&]() -> asio::awaitable<void> {
    // The timer is far longer here, so the already cancelled handle must win.
    auto result = co_await (idle_wait(10s) || cancellation.cancelled());
    winner = result.index() == 0 ? "timer" : "cancellation";
  }());
  EXPECT_EQ(winner, "cancellation");
}

// ---- Activity counter ---------------------------------------------------------------------------

TEST(ActivityCounter, ChangesAndClose) {
  asio::io_context io;
  auto [sender, receiver] = make_activity_counter();
  // Owning the sender through a pointer lets the test choose when it is destroyed, which is what
  // closes the counter.
  auto owned_sender = std::make_unique<ActivitySender>(std::move(sender));
  std::vector<bool> seen;
  // The receiver is a structured binding, which a plain [&] can't capture in C++17, hence the
  // capture by name.
  asio::co_spawn(
      io,
      [&, &receiver = receiver]() -> asio::awaitable<void> {
        for (;;) {
          const bool active = co_await receiver.changed();
          seen.push_back(active);
          if (!active) co_return;
        }
      },
      asio::detached);
  io.poll();
  EXPECT_TRUE(seen.empty());
  owned_sender->bump();
  owned_sender->bump();  // two bumps before the receiver runs count as one change
  io.poll();
  EXPECT_EQ(seen, (std::vector<bool>{true}));
  // The value counts bumps, not wakes: 2 here, although the receiver has seen a single change.
  EXPECT_EQ(receiver.value(), 2u);
  owned_sender->bump();
  // Lets the receiver take this bump as a change of its own before the sender goes away, giving
  // the second true ahead of the closing false.
  io.poll();
  owned_sender.reset();
  io.run();
  EXPECT_EQ(seen, (std::vector<bool>{true, true, false}));
  EXPECT_TRUE(receiver.closed());
}

TEST(ActivityCounter, BumpsAreStampedWithTheClock) {
  async::ManualClock clock;
  auto [sender, receiver] = make_activity_counter(clock);
  EXPECT_EQ(receiver.last_bump(), std::nullopt);
  clock.advance(250ms);
  sender.bump();
  const auto first = receiver.last_bump();
  ASSERT_TRUE(first.has_value());
  // The manual clock moves only through advance(), so the stamps can be compared exactly instead
  // of within a tolerance.
  EXPECT_EQ(*first, clock.steady_now());
  clock.advance(1s);
  sender.bump();
  EXPECT_EQ(receiver.last_bump(), std::optional(*first + 1s));
}

// A bump takes the wait queue's lock only when it sees a waiter. Each round the receiver waits for
// one bump that another thread makes just as the receiver starts to wait: a wake lost between the
// receiver's test and its parking would leave the receiver waiting for good.
TEST(ActivityCounter, ABumpRacingTheStartOfAWaitIsNeverLost) {
  constexpr int kRounds = 20000;
  asio::io_context io;
  auto [sender, receiver] = make_activity_counter();
  std::atomic<int> armed{0};  // the round whose wait is about to start
  std::atomic<int> seen{0};
  std::thread bumper([&, &sender = sender] {
    for (int round = 1; round <= kRounds; ++round) {
      // Spins without yielding, to place the bump as close as possible to the moment the receiver
      // arms the round.
      while (armed.load() < round) {
      }
      sender.bump();
      while (seen.load() < round) {
      }
    }
  });
  asio::co_spawn(
      io,
      [&, &receiver = receiver]() -> asio::awaitable<void> {
        for (int round = 1; round <= kRounds; ++round) {
          // From here the bump may land before, during or after the start of the wait below, and
          // each case must end that wait.
          armed.store(round);
          const bool active = co_await receiver.changed();
          if (!active) co_return;
          // Releases the bumper into the next round, so at most one bump is outstanding and none
          // can stand in for a lost one.
          seen.store(round);
        }
      },
      asio::detached);
  // The limit turns a lost wake into a failed expectation instead of a test that hangs.
  const auto limit = std::chrono::steady_clock::now() + 20s;
  while (seen.load() < kRounds && std::chrono::steady_clock::now() < limit) {
    io.run_for(10ms);
    io.restart();
  }
  EXPECT_EQ(seen.load(), kRounds) << "a wake was lost";
  // After a failure the bumper may still be spinning in either loop. Setting both numbers to the
  // last round satisfies both conditions for any round, so the join below returns.
  seen.store(kRounds);
  armed.store(kRounds);
  bumper.join();
}

TEST(IdleWait, SleepsForTheLimit) {
  asio::io_context io;
  const auto start = std::chrono::steady_clock::now();
  wexo::testing::run_until_done(io, idle_wait(30ms));
  // Only the lower bound is checked, because a loaded machine may wake the timer late.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
}

}  // namespace provider_test
}  // namespace wexo::runtime
