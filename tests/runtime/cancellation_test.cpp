// InvocationCancellation::cancelled_or: the wait ends on the cancellation or once the extra
// condition holds after a wake(); a cancelled wait ends with false, not an exception. on_cancel:
// a callback runs once on the cancellation, unless its registration went first.
#include "runtime/cancellation.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <vector>

#include "tests/support/io_pump.hpp"

namespace wexo::runtime {
namespace cancellation_test {

using wexo::testing::IoPump;

TEST(CancellationWait, EndsOnTheCancellationOrOnTheConditionAfterAWake) {
  IoPump io;
  InvocationCancellation cancellation;
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto by_condition = io.spawn(cancellation.cancelled_or([done] { return done->load(); }));
  io.drain();
  EXPECT_FALSE(by_condition->done());
  done->store(true);
  io.drain();
  EXPECT_FALSE(by_condition->done());  // nothing looks again before a wake
  cancellation.wake();
  io.drain();
  ASSERT_TRUE(by_condition->done());
  EXPECT_TRUE(by_condition->get());
  EXPECT_FALSE(cancellation.is_cancelled());

  auto by_cancellation = io.spawn(cancellation.cancelled_or([] { return false; }));
  io.drain();
  EXPECT_FALSE(by_cancellation->done());
  cancellation.cancel();
  io.drain();
  ASSERT_TRUE(by_cancellation->done());
  EXPECT_TRUE(by_cancellation->get());
}

TEST(CancellationWait, ACancelledWaitEndsWithFalse) {
  IoPump io;
  InvocationCancellation cancellation;
  auto waiting = io.spawn(cancellation.cancelled_or([] { return false; }));
  io.drain();
  waiting->cancel();
  io.drain();
  ASSERT_TRUE(waiting->done());
  EXPECT_FALSE(waiting->aborted());
  EXPECT_FALSE(waiting->get());
}

TEST(CancellationCallback, RunsOnceOnTheCancellationUnlessItsRegistrationWentFirst) {
  struct Case {
    const char* name;
    bool cancel_first;                  // cancelled before the callbacks are registered
    std::vector<bool> keep;             // per callback: its registration is kept until the end
    std::vector<int> runs_at_register;  // per callback: runs seen right after its registration
    std::vector<int> runs;              // per callback: runs after two cancels
  };
  const Case cases[] = {
      {"kept", false, {true}, {0}, {1}},
      {"dropped before the cancel", false, {false}, {0}, {0}},
      {"some kept, some dropped", false, {true, false, true}, {0, 0, 0}, {1, 0, 1}},
      {"registered once cancelled", true, {true, false}, {1, 1}, {1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InvocationCancellation cancellation;
    if (c.cancel_first) cancellation.cancel();
    std::vector<int> runs(c.keep.size(), 0);
    std::vector<std::optional<InvocationCancellation::Registration>> kept(c.keep.size());
    for (std::size_t i = 0; i < c.keep.size(); ++i) {
      kept[i].emplace(cancellation.on_cancel([&runs, i] { ++runs[i]; }));
      EXPECT_EQ(runs[i], c.runs_at_register[i]) << "callback " << i;
      if (!c.keep[i]) kept[i].reset();
    }
    cancellation.cancel();
    cancellation.cancel();
    EXPECT_EQ(runs, c.runs);
  }
}

}  // namespace cancellation_test
}  // namespace wexo::runtime
