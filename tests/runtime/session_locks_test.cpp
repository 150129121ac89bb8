/*
 * Drives a map of per-session locks with coroutines on a hand-drained pump. A test first
 * references a session to get a lease, then locks that lease, and after a drain the task's done()
 * tells whether the lease holds the lock or still waits. Resetting a lease gives up what it held,
 * and the map's size shows when the session's entry goes.
 */
#include "runtime/session_locks.hpp"

#include "tests/support/io_pump.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace wexo::runtime {
namespace session_locks_test {

using Lease = SessionLockMap::Lease;

class SessionLocks : public ::testing::Test {
 protected:
  Lease reference(const std::string& session) {
    auto lease = locks.reference(session);
    EXPECT_TRUE(lease.has_value());
    return std::move(lease).value();
  }
  // Starts the wait and drains the pump, so on return the task is done if the lock was free and
  // pending if another lease has it.
  std::shared_ptr<wexo::testing::Spawned<void>> lock(Lease& lease) {
    auto task = io.spawn(lease.lock());
    io.drain();
    return task;
  }

  wexo::testing::IoPump io;
  SessionLockMap locks;
};

TEST_F(SessionLocks, OneSessionIsExclusiveAndItsEntryGoesWithTheLastLease) {
  std::optional<Lease> a(reference("s"));
  std::optional<Lease> b(reference("s"));
  EXPECT_EQ(locks.size(), 1u);
  EXPECT_TRUE(lock(*a)->done());
  auto b_locked = lock(*b);
  EXPECT_FALSE(b_locked->done());
  a.reset();
  // The waiter runs on the pump, so it can take the freed lock only when the pump is drained.
  io.drain();
  EXPECT_TRUE(b_locked->done());
  EXPECT_TRUE(b->locked());
  EXPECT_EQ(locks.size(), 1u);
  b.reset();
  EXPECT_EQ(locks.size(), 0u);
}

TEST_F(SessionLocks, DifferentSessionsDoNotWaitForEachOther) {
  std::optional<Lease> a(reference("s1"));
  std::optional<Lease> b(reference("s2"));
  EXPECT_TRUE(lock(*a)->done());
  EXPECT_TRUE(lock(*b)->done());
  EXPECT_EQ(locks.size(), 2u);
  a.reset();
  EXPECT_EQ(locks.size(), 1u);
  b.reset();
  EXPECT_EQ(locks.size(), 0u);
}

// B has looked the session up but not started waiting when the holder A lets go. The entry must
// stay for B, so that C, arriving now, shares B's lock instead of creating a second one.
TEST_F(SessionLocks, AReferenceBetweenLookupAndWaitKeepsTheEntry) {
  std::optional<Lease> a(reference("s"));
  ASSERT_TRUE(lock(*a)->done());
  std::optional<Lease> b(reference("s"));  // looked up, not waiting yet
  a.reset();
  EXPECT_EQ(locks.size(), 1u);
  std::optional<Lease> c(reference("s"));
  EXPECT_EQ(locks.size(), 1u);

  auto b_locked = lock(*b);
  auto c_locked = lock(*c);
  EXPECT_TRUE(b_locked->done());
  EXPECT_FALSE(c_locked->done()) << "C holds a second lock for the same session";
  b.reset();
  io.drain();
  EXPECT_TRUE(c_locked->done());
  c.reset();
  EXPECT_EQ(locks.size(), 0u);
}

TEST_F(SessionLocks, AnAbandonedWaitDropsItsReference) {
  std::optional<Lease> a(reference("s"));
  ASSERT_TRUE(lock(*a)->done());
  std::optional<Lease> b(reference("s"));
  auto b_locked = lock(*b);
  ASSERT_FALSE(b_locked->done());
  // A still holds the lock here, so B's wait can end only by being aborted.
  b_locked->cancel();
  io.drain();
  EXPECT_TRUE(b_locked->done());
  EXPECT_TRUE(b_locked->aborted());
  b.reset();
  a.reset();
  EXPECT_EQ(locks.size(), 0u);
}

TEST_F(SessionLocks, ManySessionIdsLeaveNothingBehind) {
  for (int i = 0; i < 1000; ++i) {
    // The lease dies at the end of each pass, so no entry may outlive its own pass.
    Lease lease = reference("session-" + std::to_string(i));
    ASSERT_TRUE(lock(lease)->done());
  }
  EXPECT_EQ(locks.size(), 0u);
}

}  // namespace session_locks_test
}  // namespace wexo::runtime
